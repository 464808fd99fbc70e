// quorvel-editor-shot: the editor as a guitarist sees it after playing a
// recording through the plug-in, painted off screen into a PNG for the
// guide's pictures (scripts/docs). The take runs through the processor in
// blocks of 256 frames with an editor open, which ticks every thirtieth of
// a second of audio as its window would; then the editor is painted at its
// design size.
//
//   quorvel-editor-shot TAKE OUT.png [--pick-view] [--seconds S]
//
// --pick-view shows the pick view in the pad's place; --seconds plays only
// the take's first S seconds (the view shows the last four). The picture is written
// beside OUT and renamed over it once complete; on any failure nothing is
// left and the exit status is 1 (2 for a wrong command line).
#include "PluginEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace
{
int usage()
{
    std::cerr << "usage: quorvel-editor-shot TAKE OUT.png [--pick-view] [--seconds S]\n";
    return 2;
}

int failure (const juce::String& why)
{
    std::cerr << "quorvel-editor-shot: " << why << "\n";
    return 1;
}

// Writes the picture into a file of its own beside `target` and renames it
// over the target only when every byte is written.
bool writePng (const juce::Image& image, const juce::File& target)
{
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (out.failedToOpen())
            return false;
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, out))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();
    bool pickView = false;
    double seconds = -1.0; // the whole take
    for (int i = 3; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        if (option == "--pick-view")
            pickView = true;
        else if (option == "--seconds" && i + 1 < argc && juce::String (argv[i + 1]).containsOnly ("0123456789."))
            seconds = juce::String (argv[++i]).getDoubleValue();
        else
            return usage();
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto take = cwd.getChildFile (juce::String (argv[1]));
    const auto target = cwd.getChildFile (juce::String (argv[2]));
    if (take == target || (target.exists() && take.getLinkedTarget() == target.getLinkedTarget()))
        return failure ("the picture would overwrite the take");
    if (! take.existsAsFile())
        return failure ("\"" + take.getFullPathName() + "\" is not a file");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));
    if (reader == nullptr || reader->sampleRate < 8000.0 || reader->numChannels < 1)
        return failure ("\"" + take.getFullPathName() + "\" is not a recording this tool reads");

    constexpr int block = 256;
    auto processor = std::make_unique<QuorvelProcessor>();
    processor->setRateAndBufferSizeDetails (reader->sampleRate, block);
    processor->prepareToPlay (reader->sampleRate, block);
    auto editor = std::make_unique<QuorvelEditor> (*processor);
    editor->showPickView (pickView);

    const auto stereo = reader->numChannels > 1;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto framesPerTick = static_cast<juce::int64> (reader->sampleRate / 30.0);
    juce::int64 sinceTick = 0;
    auto frames = reader->lengthInSamples;
    if (seconds >= 0.0)
        frames = std::min (frames, static_cast<juce::int64> (seconds * reader->sampleRate));
    for (juce::int64 at = 0; at + block <= frames; at += block)
    {
        if (! reader->read (&buffer, 0, block, at, true, stereo))
            return failure ("\"" + take.getFullPathName() + "\" could not be read");
        if (! stereo)
            buffer.copyFrom (1, 0, buffer, 0, 0, block);
        processor->processBlock (buffer, midi);
        if ((sinceTick += block) >= framesPerTick)
        {
            editor->timerCallback();
            sinceTick -= framesPerTick;
        }
    }
    editor->timerCallback();

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }
    editor.reset();
    if (! writePng (image, target))
        return failure ("\"" + target.getFullPathName() + "\" could not be written");
    return 0;
}
