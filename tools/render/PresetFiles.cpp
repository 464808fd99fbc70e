/*
 * Matches a typed preset name against a fresh folder listing on each call, then loads the match
 * into the processor, prints the list, or writes a new preset. Names are cleaned before any
 * lookup, so the same typed text leads to the same preset whether it is applied or saved. Failures
 * come back as text for the user, and an empty string means success.
 */
#include "PresetFiles.h"

namespace quorvel::render
{

juce::String applyUserPreset (QuorvelProcessor& processor, const juce::String& name)
{
    const auto listing = presets::list();
    // The processor is touched only after the file has been read without error, so a failed read
    // leaves its settings as they were.
    if (const auto* found = presets::find (listing, presets::cleanName (name)))
    {
        presets::Preset preset;
        if (const auto error = presets::read (found->file, preset); error.isNotEmpty())
            return "cannot use the preset \"" + found->name + "\" (" + found->file.getFullPathName() + "): " + error;
        processor.preset (preset);
        return {};
    }
    // A preset whose file was skipped is not among the usable ones, so its file name is compared
    // here to give the real reason instead of "unknown preset".
    for (const auto& s : listing.skipped)
        if (s.file.getFileNameWithoutExtension().equalsIgnoreCase (presets::fileNameFor (presets::cleanName (name))))
            return "cannot use the preset file \"" + s.file.getFullPathName() + "\": " + s.reason;
    return "unknown preset \"" + name + "\" (--list shows them)";
}

juce::String userPresetListing()
{
    const auto listing = presets::list();
    juce::String out = "\nYour presets (--preset NAME, --save-preset NAME), in " + presets::folder().getFullPathName() + ":\n";
    // A listing problem comes first, so a folder that could not be listed is not reported as
    // holding none.
    if (listing.problem.isNotEmpty())
        out << "  " << listing.problem << "\n";
    else if (listing.presets.empty())
        out << "  none yet\n";
    for (const auto& p : listing.presets)
        out << "  " << p.name << "\n";
    for (const auto& s : listing.skipped)
        out << "  skipped " << s.file.getFileName() << ": " << s.reason << "\n";
    return out;
}

juce::String checkNewPreset (const juce::String& name, juce::String& kept)
{
    kept = presets::cleanName (name);
    if (const auto problem = presets::nameProblem (kept); problem.isNotEmpty())
        return "--save-preset: " + problem;
    const auto listing = presets::list();
    if (const auto* existing = presets::find (listing, kept))
        return "--save-preset: a preset named \"" + existing->name + "\" exists already (" + existing->file.getFullPathName()
               + "); give another name, or delete it first";
    return {};
}

juce::String saveUserPreset (QuorvelProcessor& processor, const juce::String& name)
{
    juce::String kept;
    // Runs the duplicate check again at the moment of saving; `kept` then names both the state and
    // the file.
    if (const auto error = checkNewPreset (name, kept); error.isNotEmpty())
        return error;
    juce::File written;
    if (const auto error = presets::write (kept, processor.presetState (kept), nullptr, written); error.isNotEmpty())
        return "cannot save the preset \"" + kept + "\": " + error;
    return {};
}

} // namespace quorvel::render
