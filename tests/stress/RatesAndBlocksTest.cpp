// Every sample rate from 8 kHz to 384 kHz, with the block size changing on
// every block (1 to 8192 frames) and prepareToPlay called again in the middle
// of the stream, as hosts do when the user switches devices: the output stays
// finite and within [-1, 1], the effect keeps working at the new rate, and the
// parameters (the whole saved state) come through unchanged.
#include "PluginProcessor.h"
#include "EngineInside.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using quorvel::test::inside;
using P = QuorvelProcessor;

// Settings a user could have dialled in, none of them the default.
const std::pair<P::Parameter, float> settings[] = {
    { P::x, 0.3f },          { P::y, 0.7f },       { P::inputGain, 6.0f }, { P::threshold, -50.0f },
    { P::decay, 400.0f },    { P::resonance, 0.8f }, { P::drive, 0.6f },   { P::mix, 0.7f },
    { P::sound, 4.0f },      { P::shape, 3.0f },   { P::repeat, 1.0f },    { P::ccTouch, 188.0f },
    { P::ccPanic, 30.0f },   { P::tempo, 95.0f },
};

juce::MemoryBlock stateOf (P& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

struct Stream
{
    long frames = 0;
    float largest = 0.0f;
    long bad = 0;
};

// Plays `seconds` of repeated picks through the processor in blocks of random
// size, with a note that touches the pad and one that lets it go now and then.
void play (P& p, double rate, double seconds, std::mt19937& random, Stream& stream)
{
    const auto pluck = quorvel::test::pluckedNote (rate, 110.0, 0.25, 0.7f, 0.0, 0.05);
    const auto total = static_cast<long> (seconds * rate);
    long at = 0;
    juce::AudioBuffer<float> buffer;
    for (int block = 0; at < total; ++block)
    {
        // Every size from 1 to 8192 can come up; the extremes come up for sure.
        const int length = block % 7 == 0 ? 1 : block % 7 == 1 ? 8192 : 1 + static_cast<int> (random() % 8192);
        buffer.setSize (2, length, false, false, true);
        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, pluck[static_cast<std::size_t> ((at + i) % static_cast<long> (pluck.size()))]);
        juce::MidiBuffer midi;
        if (block % 5 == 0)
        {
            const juce::uint8 on[3] = { 0x90, 60, 100 }, off[3] = { 0x80, 60, 0 };
            midi.addEvent (block % 10 == 0 ? on : off, 3, static_cast<int> (random() % static_cast<unsigned> (length)));
        }
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const float s = buffer.getSample (ch, i);
                if (! std::isfinite (s) || std::abs (s) > 1.0f)
                    ++stream.bad;
                else
                    stream.largest = std::max (stream.largest, std::abs (s));
            }
        at += length;
        stream.frames += length;
    }
}

TEST (RatesAndBlocks, EveryRateWithChangingBlocksAndPrepareMidStream)
{
    const double rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
    std::mt19937 random (2024);
    for (std::size_t r = 0; r < std::size (rates); ++r)
    {
        const double rate = rates[r];
        // The host switches to the next rate in the table mid-stream (the last
        // one switches back to the first), with a new announced block size.
        const double next = rates[(r + 1) % std::size (rates)];
        SCOPED_TRACE (testing::Message() << rate << " Hz, then " << next << " Hz");

        P p;
        p.setRateAndBufferSizeDetails (rate, 512);
        p.prepareToPlay (rate, 512);
        for (const auto& [parameter, value] : settings)
            p.set (parameter, value);
        const auto saved = stateOf (p);

        Stream first, second;
        play (p, rate, 0.6, random, first);
        const int punchesBefore = p.engine.punchCount.load();

        p.setRateAndBufferSizeDetails (next, 8192);
        p.prepareToPlay (next, 8192);
        EXPECT_EQ (inside (p.engine).sampleRate, next);
        EXPECT_EQ (inside (p.engine).memory.bufferSize(), static_cast<int> (std::ceil (0.7 * next)) + 8);
        play (p, next, 0.6, random, second);

        EXPECT_EQ (first.bad, 0);
        EXPECT_EQ (second.bad, 0);
        // The effect still plays: picks are detected and punches fired at both
        // rates, and the output carries the guitar.
        EXPECT_GT (punchesBefore, 0);
        EXPECT_GT (p.engine.punchCount.load(), 0);
        EXPECT_GT (first.largest, 0.05f);
        EXPECT_GT (second.largest, 0.05f);
        // Nothing of the stream, the re-preparation or the notes' touches
        // reaches the saved state.
        p.set (P::touch, 0.0f);
        EXPECT_EQ (stateOf (p), saved);
    }
}

} // namespace
