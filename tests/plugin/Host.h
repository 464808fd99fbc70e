// Drives a QuorvelProcessor the way a host does, and runs a bare engine beside
// it so that tests can demand bit-identical output.
#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel::test
{

using Controls = quorvel::Engine::Controls;

// A play head that reports a fixed tempo, or no tempo at all.
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    explicit TempoPlayHead (juce::Optional<double> bpmIn) : bpm (bpmIn) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }

private:
    juce::Optional<double> bpm;
};

inline std::unique_ptr<QuorvelProcessor> preparedProcessor (double rate = 48000.0, int block = 512)
{
    auto p = std::make_unique<QuorvelProcessor>();
    p->setRateAndBufferSizeDetails (rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

// Three-byte MIDI messages at sample positions.
struct Event
{
    int position;
    juce::uint8 b0, b1, b2;
};

inline juce::MidiBuffer midiOf (const std::vector<Event>& events)
{
    juce::MidiBuffer buffer;
    for (const auto& e : events)
    {
        const juce::uint8 bytes[3] = { e.b0, e.b1, e.b2 };
        buffer.addEvent (bytes, 3, e.position);
    }
    return buffer;
}

inline Event cc (int position, int controller, int value)
{
    return { position, 0xB0, static_cast<juce::uint8> (controller), static_cast<juce::uint8> (value) };
}
inline Event noteOn (int position, int note, int velocity = 100)
{
    return { position, 0x90, static_cast<juce::uint8> (note), static_cast<juce::uint8> (velocity) };
}
inline Event noteOff (int position, int note)
{
    return { position, 0x80, static_cast<juce::uint8> (note), 0 };
}

// Runs one block of `input` (mono, copied to every channel of the buffer)
// through the processor and returns the buffer.
inline juce::AudioBuffer<float> runBlock (QuorvelProcessor& p, const std::vector<float>& input,
                                          juce::MidiBuffer midi = {}, int channels = 2)
{
    juce::AudioBuffer<float> buffer (channels, static_cast<int> (input.size()));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, input[static_cast<std::size_t> (i)]);
    p.processBlock (buffer, midi);
    return buffer;
}

inline juce::AudioBuffer<float> runBlock (QuorvelProcessor& p, const std::vector<float>& input,
                                          const std::vector<Event>& events, int channels = 2)
{
    return runBlock (p, input, midiOf (events), channels);
}

// A bare engine fed the same input, whose controls change at given frames.
struct Reference
{
    explicit Reference (double rate) { engine.prepare (rate); }

    // Left and right output of every frame; `changes` must be sorted by frame.
    std::vector<Engine::Frame> run (const std::vector<float>& input, Controls controls,
                                    const std::vector<std::pair<int, Controls>>& changes = {})
    {
        std::vector<Engine::Frame> out;
        std::size_t next = 0;
        for (int i = 0; i < static_cast<int> (input.size()); ++i)
        {
            while (next < changes.size() && changes[next].first <= i)
                controls = changes[next++].second;
            const auto s = input[static_cast<std::size_t> (i)];
            out.push_back (engine.process ({ s, s }, controls));
        }
        return out;
    }

    quorvel::Engine engine;
};

// True when every frame of the processor's output equals the reference bit for
// bit; reports the first difference.
inline ::testing::AssertionResult sameOutput (const juce::AudioBuffer<float>& buffer,
                                              const std::vector<Engine::Frame>& expected)
{
    if (buffer.getNumSamples() != static_cast<int> (expected.size()))
        return ::testing::AssertionFailure() << "length " << buffer.getNumSamples() << " vs " << expected.size();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < std::min (2, buffer.getNumChannels()); ++c)
            if (buffer.getSample (c, i) != expected[static_cast<std::size_t> (i)][static_cast<std::size_t> (c)])
                return ::testing::AssertionFailure()
                       << "frame " << i << " channel " << c << ": " << buffer.getSample (c, i) << " vs "
                       << expected[static_cast<std::size_t> (i)][static_cast<std::size_t> (c)];
    return ::testing::AssertionSuccess();
}

// Plain value of every parameter.
inline std::vector<float> values (const QuorvelProcessor& p)
{
    std::vector<float> v;
    for (auto* r : p.raw)
        v.push_back (r->load());
    return v;
}

} // namespace quorvel::test
