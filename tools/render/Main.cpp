// quorvel-render: a recording through The Quorvel's processor, offline.
// Exit status: 0 done, 1 a file could not be read or written, 2 a mistake on
// the command line (an unknown option, parameter, value or preset).
#include "Options.h"
#include "Render.h"
#include "Settings.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <unistd.h>

namespace
{
using namespace quorvel::render;

int fail (const juce::String& message, int status)
{
    std::fprintf (stderr, "quorvel-render: %s\n", message.toRawUTF8());
    return status;
}

// Applies the state file, the preset and the settings, in that order.
juce::String configure (QuorvelProcessor& processor, const Options& o, int& status)
{
    status = 2;
    if (o.state.isNotEmpty())
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (o.state));
        juce::MemoryBlock data;
        if (! file.existsAsFile() || ! file.loadFileAsData (data))
        {
            status = 1;
            return "cannot read state file \"" + file.getFullPathName() + "\"";
        }
        // The loader accepts a state whole or not at all; only an accepted
        // one asks for the engine's reset.
        processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
        if (! processor.resetPending.load())
        {
            status = 1;
            return "the state file \"" + file.getFullPathName() + "\" was refused: not a complete state of this plug-in";
        }
    }
    if (o.preset.isNotEmpty())
    {
        const auto index = findPreset (o.preset);
        if (index < 0)
            return "unknown preset \"" + o.preset + "\" (--list shows them)";
        processor.preset (index);
    }
    for (const auto& text : o.settings)
    {
        Setting s {};
        if (const auto error = readSetting (processor, text, s); error.isNotEmpty())
            return error;
        processor.set (s.parameter, s.value);
    }
    return {};
}

void showProgress (double fraction, double seconds)
{
    constexpr int width = 40;
    const int filled = static_cast<int> (fraction * width);
    std::fprintf (stderr, "\r[%.*s%.*s] %3d%% of %.1f s", filled, "########################################",
                  width - filled, "........................................", static_cast<int> (fraction * 100.0),
                  seconds);
    if (fraction >= 1.0)
        std::fprintf (stderr, "\r%*s\r", width + 24, "");
    std::fflush (stderr);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI framework; // the parameter state needs the message manager

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    Options o;
    if (const auto error = parse (arguments, o); error.isNotEmpty())
        return fail (error, 2);
    if (o.help)
    {
        std::fputs (usage().toRawUTF8(), stdout);
        return 0;
    }

    QuorvelProcessor processor;
    if (o.list)
    {
        std::fputs (listing (processor).toRawUTF8(), stdout);
        return 0;
    }

    int status = 0;
    if (const auto error = configure (processor, o, status); error.isNotEmpty())
        return fail (error, status);

    const auto here = juce::File::getCurrentWorkingDirectory();
    Job job;
    job.input = here.getChildFile (o.input);
    job.output = here.getChildFile (o.output);
    job.block = o.block;
    job.floatOutput = o.floatOutput;
    job.tail = o.tail;
    job.punches = o.punches;
    if (o.midi.isNotEmpty())
        job.midi = here.getChildFile (o.midi);
    // A bar only for a person watching, and only when there is time to watch.
    if (isatty (STDERR_FILENO) != 0)
        job.progress = [] (double fraction, double seconds)
        {
            if (seconds > 5.0)
                showProgress (fraction, seconds);
        };

    // The state is written beside its target first, and moved there only
    // once the rendering has succeeded.
    std::unique_ptr<juce::TemporaryFile> state;
    if (o.saveState.isNotEmpty())
    {
        const auto target = here.getChildFile (o.saveState);
        state = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
        juce::MemoryBlock data;
        processor.getStateInformation (data);
        if (target.isDirectory() || ! state->getFile().replaceWithData (data.getData(), data.getSize()))
            return fail ("cannot write state file \"" + target.getFullPathName() + "\"", 1);
    }

    Summary summary;
    if (const auto error = render (processor, job, summary); error.isNotEmpty())
        return fail (error, 1);

    if (state != nullptr && ! state->overwriteTargetFileWithTemporary())
        return fail ("cannot write state file \"" + state->getTargetFile().getFullPathName() + "\"", 1);

    std::puts (describe (summary, job).toRawUTF8());
    return 0;
}
