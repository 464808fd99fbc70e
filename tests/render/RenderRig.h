// Files and reference runs for the renderer's tests: recordings written and
// read back exactly (32-bit float WAV), and the processor driven directly the
// way a host would, block by block, for the renderer to be compared with.
#pragma once

#include "PluginProcessor.h"
#include "Render.h"
#include "Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quorvel::test
{

// A fresh folder, removed with everything in it at the end of the test.
struct Scratch
{
    Scratch() { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    juce::File folder = juce::File::createTempFile ("quorvel-render-test");
};

// Two plucks, the second while the first still rings: detection, capture, a
// punch, its decay and a retrigger. The right channel is a fifth up, so a
// stereo file is not a doubled mono one.
inline juce::AudioBuffer<float> guitar (double rate, int channels, double seconds = 1.2)
{
    juce::AudioBuffer<float> b (channels, static_cast<int> (seconds * rate));
    for (int c = 0; c < channels; ++c)
    {
        const auto first = pluckedNote (rate, c == 0 ? 196.0 : 293.7, seconds, 0.5f, 0.02);
        const auto second = pluckedNote (rate, c == 0 ? 246.9 : 370.0, seconds, 0.4f, 0.6);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, first[static_cast<std::size_t> (i)] + second[static_cast<std::size_t> (i)]);
    }
    return b;
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

struct Recording
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
};

inline Recording readWav (const juce::File& file)
{
    Recording r;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return r;
    }
    r.rate = reader->sampleRate;
    r.bits = static_cast<int> (reader->bitsPerSample);
    r.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&r.audio, 0, r.audio.getNumSamples(), 0, true, true);
    return r;
}

// A processor with the buses of `channels` (1 or 2), prepared for `block`.
inline std::unique_ptr<QuorvelProcessor> prepared (int channels, double rate, int block)
{
    auto p = std::make_unique<QuorvelProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (p->setBusesLayout (layout));
    p->setRateAndBufferSizeDetails (rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

// What a host does: `input` followed by `tail` frames of silence, in blocks
// of `block` frames, with MIDI events at their frames; a block is cut short
// before each of `punches` and PUNCH NOW pressed at the start of the next.
inline juce::AudioBuffer<float> runDirect (QuorvelProcessor& p, const juce::AudioBuffer<float>& input, int block,
                                           int tail, const std::vector<quorvel::render::TimedEvent>& events = {},
                                           const std::vector<int>& punches = {})
{
    const int channels = input.getNumChannels();
    const int total = input.getNumSamples() + tail;
    juce::AudioBuffer<float> out (channels, total);
    out.clear();
    for (int c = 0; c < channels; ++c)
        out.copyFrom (c, 0, input, c, 0, input.getNumSamples());

    int start = 0;
    while (start < total)
    {
        int end = std::min (start + block, total);
        for (const auto f : punches)
        {
            if (f == start)
                p.requests.fetch_or (QuorvelProcessor::punchNow);
            if (f > start && f < end)
                end = f;
        }
        juce::MidiBuffer midi;
        for (const auto& e : events)
            if (e.frame >= start && e.frame < end)
                midi.addEvent (e.message(), static_cast<int> (e.frame - start));
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), channels, start, end - start);
        p.processBlock (view, midi);
        start = end;
    }
    return out;
}

// Every sample equal; reports the first difference. Equal silence proves
// nothing, so the expected output must be audible.
inline ::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& actual,
                                               const juce::AudioBuffer<float>& expected)
{
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return ::testing::AssertionFailure() << actual.getNumChannels() << " channels of " << actual.getNumSamples()
                                             << " frames, expected " << expected.getNumChannels() << " of "
                                             << expected.getNumSamples();
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (actual.getSample (c, i) != expected.getSample (c, i))
                return ::testing::AssertionFailure() << "frame " << i << " channel " << c << ": "
                                                     << actual.getSample (c, i) << ", expected "
                                                     << expected.getSample (c, i);
    if (! (expected.getMagnitude (0, expected.getNumSamples()) > 0.01f))
        return ::testing::AssertionFailure() << "the output is silent";
    return ::testing::AssertionSuccess();
}

// The first frame at which two renderings differ, or -1.
inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
        for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;
    return -1;
}

} // namespace quorvel::test
