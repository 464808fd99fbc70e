// The installed renderer and the installed VST3 and LV2 bundles, loaded
// through the framework's own plug-in hosting, give the same samples for the
// same recording and settings: all three run one processor.
#include "PrivateHome.h"
#include "Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <ostream>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

const juce::File stage (QUORVEL_STAGE);

// Settings as the renderer's --set takes them, and as a host sets them: the
// display name of the parameter and its 0..1 value. The values are chosen so
// that both the plug-in's own mapping (VST3) and a plain linear one (LV2)
// turn them into the very same plain value.
struct Setting
{
    const char* set;
    const char* name;
    float normalised;
};
const Setting settings[] = {
    { "sound=Ring Zap", "Punch voice", 3.0f / 5.0f },
    { "mix=0.75", "Dry / punch mix", 0.75f },
    { "inputGain=6", "Input gain (dB)", 0.5f },      // -18 ... 30 dB
    { "drive=0.5", "Saturation drive", 0.5f },
    { "shape=Double Knock", "Envelope shape", 3.0f / 4.0f },
};

// Two plucks in stereo, a fifth apart.
juce::AudioBuffer<float> guitar()
{
    const auto left = quorvel::test::pluckedNote (rate, 196.0, 1.0, 0.5f, 0.02);
    const auto right = quorvel::test::pluckedNote (rate, 293.7, 1.0, 0.4f, 0.4);
    juce::AudioBuffer<float> b (2, static_cast<int> (left.size()));
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        b.setSample (0, i, left[static_cast<std::size_t> (i)]);
        b.setSample (1, i, right[static_cast<std::size_t> (i)]);
    }
    return b;
}

void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioBuffer<float> b;
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return b;
    b.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

// The installed quorvel-render on `input`, with the settings above.
juce::AudioBuffer<float> rendered (const juce::File& input, const juce::File& output)
{
    juce::StringArray command { stage.getChildFile ("usr/bin/quorvel-render").getFullPathName(),
                                input.getFullPathName(), output.getFullPathName(), "--float", "--block",
                                juce::String (blockSize) };
    for (const auto& s : settings)
        command.addArray ({ "--set", s.set });
    juce::ChildProcess child;
    if (! child.start (command))
    {
        ADD_FAILURE() << "cannot start " << command[0];
        return {};
    }
    const auto said = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (60000))
        child.kill();
    EXPECT_EQ (child.getExitCode(), 0u) << said;
    return readWav (output);
}

struct Format
{
    const char* name;
    std::unique_ptr<juce::AudioPluginFormat> (*make)();
    const char* identifier; // VST3: the bundle; LV2: the URI, found in the installed folder
    const char* folder;     // where the installation put it, under the stage
    bool reportsTail;
};

void PrintTo (const Format& f, std::ostream* os) { *os << f.name; }

class InstalledFormat : public ::testing::TestWithParam<Format>
{
};

TEST_P (InstalledFormat, GivesTheSamplesOfTheInstalledRenderer)
{
    const auto& f = GetParam();
    const auto folder = stage.getChildFile (f.folder);
    ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName() << ": the installation fixture did not run";

    auto format = f.make();
    juce::OwnedArray<juce::PluginDescription> found;
    const juce::String identifier = juce::String (f.name) == "VST3"
                                        ? folder.getChildFile (f.identifier).getFullPathName()
                                        : juce::String (f.identifier);
    format->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
    format->findAllTypesForFile (found, identifier);
    ASSERT_EQ (found.size(), 1) << "no single plug-in in " << identifier;
    EXPECT_EQ (found[0]->name, "The Quorvel");

    juce::String error;
    auto instance = format->createInstanceFromDescription (*found[0], rate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;
    // The binaries running are the installation's, not other copies.
    for (const auto& path : mappedFiles ("The Quorvel"))
        EXPECT_TRUE (juce::File (path).isAChildOf (stage)) << f.name << " loaded " << path;
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (instance->setBusesLayout (stereo));
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);
    for (const auto& s : settings)
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        for (auto* p : instance->getParameters())
            if (p->getName (100) == s.name)
                parameter = p;
        ASSERT_NE (parameter, nullptr) << s.name;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (s.normalised);
        parameter->endChangeGesture();
    }

    // The recording and its tail, in the renderer's blocks.
    const auto input = guitar();
    // The renderer's tail is the processor's 2.2 s; a VST3 host is told so,
    // an LV2 host has no word for it.
    const int tail = static_cast<int> (std::llround (2.2 * rate));
    if (f.reportsTail)
        EXPECT_EQ (instance->getTailLengthSeconds(), 2.2);
    juce::AudioBuffer<float> hosted (2, input.getNumSamples() + tail);
    hosted.clear();
    for (int c = 0; c < 2; ++c)
        hosted.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    juce::MidiBuffer midi;
    for (int start = 0; start < hosted.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (hosted.getArrayOfWritePointers(), 2, start,
                                        std::min (blockSize, hosted.getNumSamples() - start));
        midi.clear();
        instance->processBlock (block, midi);
    }

    const auto scratch = juce::File::createTempFile ("quorvel-installed");
    ASSERT_TRUE (scratch.createDirectory());
    writeFloatWav (scratch.getChildFile ("in.wav"), input);
    const auto byRenderer = rendered (scratch.getChildFile ("in.wav"), scratch.getChildFile ("out.wav"));
    scratch.deleteRecursively();

    ASSERT_EQ (byRenderer.getNumChannels(), 2);
    ASSERT_EQ (byRenderer.getNumSamples(), hosted.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < hosted.getNumSamples(); ++i)
            ASSERT_EQ (hosted.getSample (c, i), byRenderer.getSample (c, i)) << "frame " << i << " channel " << c;
    EXPECT_GT (hosted.getMagnitude (0, hosted.getNumSamples()), 0.01f) << "equal silence proves nothing";
}

const Format formats[] = {
    { "VST3", [] { return std::unique_ptr<juce::AudioPluginFormat> (new juce::VST3PluginFormat()); },
      "The Quorvel.vst3", "usr/lib/vst3", true },
    { "LV2", [] { return std::unique_ptr<juce::AudioPluginFormat> (new juce::LV2PluginFormat()); },
      QUORVEL_LV2_URI, "usr/lib/lv2", false },
};

INSTANTIATE_TEST_SUITE_P (Bundles, InstalledFormat, ::testing::ValuesIn (formats),
                          [] (const ::testing::TestParamInfo<Format>& info) { return std::string (info.param.name); });

} // namespace

int main (int argc, char** argv)
{
    PrivateHome home (stage.getChildFile ("usr/lib/lv2"));
    juce::ScopedJuceInitialiser_GUI framework; // plug-in hosting needs the message manager
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
