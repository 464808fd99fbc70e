// Bad input never crashes and never changes what it should not: MIDI of every
// kind, odd block sizes, extreme sample rates, odd buffers and samples.
#include "Host.h"
#include "EngineInside.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using quorvel::test::inside;
using P = QuorvelProcessor;
using namespace quorvel::test;

// Puts all the messages into one block and compares the sound with a reference engine that gets
// the same input and no MIDI at all.
TEST (Robustness, MidiOfEveryOtherKindIsIgnored)
{
    auto p = preparedProcessor();
    p->set (P::ccTouch, 128 + 60); // a controller 188 posing as note 60 must not touch
    p->learn = 2;                  // touch learns controllers and notes: nothing here may be learned
    const auto input = pluckedNote (48000, 196.0, 0.05, 0.5f, 0.001);
    // Read before the block: if no message has an effect, these controls hold for its whole length
    // and the reference can use them throughout.
    const auto start = p->controls();

    juce::MidiBuffer midi;
    // Adds raw bytes instead of message objects, so that cut, unterminated and otherwise invalid
    // messages can be put in as well.
    const auto add = [&] (std::vector<juce::uint8> bytes, int position)
    { midi.addEvent (bytes.data(), static_cast<int> (bytes.size()), position); };
    add ({ 0xC0, 5 }, 10);                     // program change
    add ({ 0xD3, 100 }, 20);                   // channel pressure
    add ({ 0xA1, 60, 100 }, 30);               // polyphonic aftertouch
    add ({ 0xE0, 0, 64 }, 40);                 // pitch bend
    std::vector<juce::uint8> sysex (300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    add (sysex, 50);                           // system exclusive
    add ({ 0xF0, 0x7E, 0x7F }, 55);            // unterminated system exclusive
    add ({ 0xF1, 0x20 }, 60);                  // time code
    add ({ 0xF2, 0x10, 0x20 }, 70);            // song position
    add ({ 0xF8 }, 80);                        // clock
    add ({ 0xFA }, 81);                        // start
    add ({ 0xFE }, 82);                        // active sensing
    add ({ 0xF4 }, 83);                        // undefined
    add ({ 0x90 }, 90);                        // a note-on cut to its status byte
    add ({ 0x90, 60 }, 91);                    // a note-on cut to two bytes
    add ({ 0xB0, 74 }, 92);                    // a controller cut to two bytes
    // 0xBC is 188, the very number assigned to touch. Read as a controller number without a check
    // of its top bit, it would match the assignment.
    add ({ 0xB0, 0xBC, 0x7F }, 93);            // a status bit in a data byte
    add ({ 0x90, 0xBC, 0x7F }, 94);
    add ({ 60, 100 }, 100);                    // running status: data bytes alone
    add ({ 0xFF, 0x51, 0x03, 1, 2, 3 }, 110);  // a file's meta event
    // A complete note-on for the assigned note, so only its position rules it out: the block has
    // 0.05 s, or 2400 samples.
    add ({ 0x90, 60, 100 }, 5000);             // past the end of the block

    const auto out = runBlock (*p, input, midi);

    EXPECT_TRUE (sameOutput (out, Reference (48000).run (input, start)));
    EXPECT_EQ (p->learn.load(), 2);
    EXPECT_EQ (p->raw[P::touch]->load(), 0.0f);
    EXPECT_FALSE (p->engine.waitingForQuiet());
    // Apart from the assignment made by the test itself, the parameters must equal those of a new
    // processor, so a message that moved any of them is noticed.
    auto defaults = values (QuorvelProcessor());
    defaults[P::ccTouch] = 188.0f;
    EXPECT_EQ (values (*p), defaults);
}

// Calls midi() without a buffer around it, which lets the empty default message and a tempo meta
// event reach the code directly.
TEST (Robustness, MidiCalledDirectlyWithAnyMessage)
{
    auto p = preparedProcessor();
    // With learning armed, a message mistaken for a controller or a note would be stored as an
    // assignment, which the two checks at the end would show.
    p->learn = 3;
    const juce::MidiMessage messages[] = {
        juce::MidiMessage(),  // the framework's default message
        juce::MidiMessage::programChange (1, 3),
        juce::MidiMessage::pitchWheel (1, 0),
        juce::MidiMessage::createSysExMessage ("ab", 2),
        juce::MidiMessage::midiClock(),
        juce::MidiMessage::tempoMetaEvent (500000),
    };
    const auto before = values (*p);
    for (const auto& m : messages)
        p->midi (m);
    EXPECT_EQ (values (*p), before);
    EXPECT_EQ (p->learn.load(), 3);
}

TEST (Robustness, BlockSizesFromZeroTo8192ChangingEveryBlock)
{
    constexpr double rate = 44100;
    auto p = preparedProcessor (rate, 512); // the host may exceed what it announced
    // The fixed seed gives the same block sizes in every run, so a failure can be repeated.
    std::mt19937 random (99);
    // Starts with the edge cases in a chosen order, such as an empty block before the largest one
    // and two empty blocks in a row. The random sizes that follow lie between 0 and 8192.
    std::vector<int> sizes { 0, 1, 8192, 0, 0, 2, 8191, 3 };
    for (int i = 0; i < 24; ++i)
        sizes.push_back (static_cast<int> (random() % 8193));
    int total = 0;
    for (const int s : sizes)
        total += s;

    // The extra 0.01 s, 441 samples, covers rounding in the conversion to seconds, so that taking
    // the first `total` samples stays inside the signal.
    const auto input = pluckedNote (rate, 110.0, static_cast<double> (total) / rate + 0.01, 0.7f, 0.01);
    const auto start = p->controls();
    // The reference gets the whole signal in one call, so the comparison fails if the processor's
    // sound depends on where its blocks begin and end.
    const auto expected = Reference (rate).run (std::vector<float> (input.begin(), input.begin() + total), start);

    int at = 0;
    for (const int s : sizes)
    {
        SCOPED_TRACE (s);
        const std::vector<float> slice (input.begin() + at, input.begin() + at + s);
        // A controller message sits in the middle of each block and must not alter the sound. In
        // an empty block its position is 0, where there is no sample at all.
        const auto out = runBlock (*p, slice, { cc (s / 2, 1, 10) });
        ASSERT_TRUE (sameOutput (out, { expected.begin() + at, expected.begin() + at + s }));
        at += s;
    }
    // Makes sure the signal set off punches, since two silent outputs would also be equal.
    EXPECT_GT (p->engine.punchCount.load(), 0);
}

TEST (Robustness, SampleRatesFromOneHertzTo384k)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double rate, engineRate; };
    // Anything below 8000 Hz, and anything not finite, runs at 8000, including positive infinity;
    // it is not taken as a very high rate. Rates from 8000 up to 384000 are used as they are.
    const Case cases[] = { { 1, 8000 },         { 4000, 8000 },     { 7999.5, 8000 },   { 8000, 8000 },
                           { 22050, 22050 },    { 44100, 44100 },   { 96000, 96000 },   { 192000, 192000 },
                           { 384000, 384000 },  { 0, 8000 },        { -48000, 8000 },   { nan, 8000 },
                           { inf, 8000 },       { -inf, 8000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto p = preparedProcessor (c.rate, 256);
        EXPECT_EQ (inside (p->engine).sampleRate, c.engineRate);
        // The memory holds 0.7 s, rounded up, and 8 samples more: 5608 samples at 8000 Hz. It has
        // to follow the corrected rate, since the announced one may be zero or NaN.
        EXPECT_EQ (inside (p->engine).memory.bufferSize(), static_cast<int> (std::ceil (0.7 * c.engineRate)) + 8);

        // Made at the engine's rate, because the announced rate can be zero, negative or NaN and
        // gives no usable number of samples.
        const auto input = pluckedNote (c.engineRate, 150.0, 0.1, 0.6f, 0.005);
        // Plays whole blocks only and leaves out the rest: at 8000 Hz the 800 samples give three
        // blocks.
        for (std::size_t at = 0; at + 256 <= input.size(); at += 256)
        {
            const auto out = runBlock (*p, { input.begin() + static_cast<long> (at),
                                             input.begin() + static_cast<long> (at) + 256 },
                                       { noteOn (10, 60), cc (20, 123, 0) });
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    const float s = out.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 1.0f) << s;
                }
        }
    }
}

TEST (Robustness, BufferWithoutChannels)
{
    auto p = preparedProcessor();
    // Has a length of 64 samples but no channel to read or write, so the processor must handle the
    // MIDI without touching audio.
    juce::AudioBuffer<float> none (0, 64);
    auto midi = midiOf ({ cc (3, 120, 0) });
    p->processBlock (none, midi);
    EXPECT_TRUE (midi.isEmpty());
    // Controller 120 still has its effect, so a block without channels may not be skipped before
    // its messages are read.
    EXPECT_TRUE (p->engine.waitingForQuiet());
}

TEST (Robustness, NonFiniteInputKeepsOutputAndMeterFinite)
{
    auto p = preparedProcessor();
    std::vector<float> input (256, 0.2f);
    input[10] = std::numeric_limits<float>::infinity();
    input[20] = -std::numeric_limits<float>::infinity();
    input[30] = std::numeric_limits<float>::quiet_NaN();
    const auto out = runBlock (*p, input);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << i;
    // The meter shows the loudest finite sample. One infinity taken into the peak would make it
    // infinite, and a NaN could spoil the comparison.
    EXPECT_FLOAT_EQ (p->inputMeter.load(), 0.2f);
}

} // namespace
