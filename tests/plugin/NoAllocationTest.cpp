// The audio thread allocates nothing: thousands of blocks with MIDI, learn,
// requests, panics, state resets and a host tempo, with an editor listening to
// the pick slices, counted by the replaced allocator.
#include "AllocationCounter.h"
#include "Host.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace
{
using P = QuorvelProcessor;
using namespace quorvel::test;

TEST (NoAllocation, ProcessBlockWithEverythingHappening)
{
    constexpr double rate = 48000;
    constexpr int block = 64;
    constexpr int blocks = 6000;

    auto p = preparedProcessor (rate, block);
    p->set (P::ccTouch, 128 + 60);
    p->set (P::repeat, 1);
    TempoPlayHead head (140.0);
    p->setPlayHead (&head);
    p->pickListeners = 1; // as while an editor is open: every block feeds the pick ring

    // Everything the loop feeds in is built before counting starts.
    const auto guitar = pluckedNote (rate, 196.0, 0.5, 0.6f, 0.01);
    std::vector<juce::MidiBuffer> midi (blocks);
    for (int b = 0; b < blocks; ++b)
    {
        auto& m = midi[static_cast<std::size_t> (b)];
        m.ensureSize (1024);
        const auto at = [&] (int i) { return (b * 7 + i * 13) % block; };
        m.addEvent (juce::MidiMessage::controllerEvent (1, 74, (b * 5) % 128), at (0));
        m.addEvent (juce::MidiMessage::controllerEvent (1, 21, (b * 3) % 128), at (1));
        if (b % 10 == 0) m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), at (2));
        if (b % 10 == 5) m.addEvent (juce::MidiMessage::noteOff (1, 60), at (3));
        if (b % 16 == 3) m.addEvent (juce::MidiMessage::controllerEvent (1, 30, b % 32 < 16 ? 127 : 0), at (4));
        if (b % 97 == 0) m.addEvent (juce::MidiMessage::allSoundOff (1), at (5));
        if (b % 89 == 0) m.addEvent (juce::MidiMessage::allNotesOff (2), at (6));
        m.addEvent (juce::MidiMessage::pitchWheel (1, (b * 31) % 16384), at (7));
        if (b % 3 == 0) m.addEvent (juce::MidiMessage::programChange (1, b % 128), at (8));
        if (b % 50 == 0)
        {
            const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7 };
            m.addEvent (sysex, sizeof (sysex), at (9));
        }
        m.addEvent (juce::MidiMessage::controllerEvent (1, 74, 1), block + 3); // past the end
    }
    juce::AudioBuffer<float> buffer (2, block);

    int panicsSeen = 0;
    int learned = 0;
    int slices = 0;
    {
        AllocationScope scope;
        for (int b = 0; b < blocks; ++b)
        {
            switch (b % 400)
            {
                case 0: p->learn.store (0); break;          // X learns controller 74
                case 100: p->learn.store (1); break;        // Y learns controller 21
                case 200: p->learn.store (3); break;        // panic learns controller 30
                case 300: p->requests.fetch_or (P::punchNow); break;
                case 350: p->requests.fetch_or (P::punchNow | P::clearPanic); break;
                case 375: p->resetPending.store (true); break;
                default: break;
            }
            const int offset = (b * block) % static_cast<int> (guitar.size() - block);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, guitar.data() + offset, block);
            p->processBlock (buffer, midi[static_cast<std::size_t> (b)]);
            if (p->learn.load() == -1)
                ++learned;
            if (p->engine.waitingForQuiet())
                ++panicsSeen;
            // The ring is drained now and then, as an editor's tick would.
            if (b % 200 == 199)
                for (quorvel::PickSlice slice; p->pickRing.pop (slice);)
                    ++slices;
        }
        EXPECT_EQ (scope.allocations(), 0u);
    }
    p->setPlayHead (nullptr);

    // The loop really exercised what it claims.
    EXPECT_GT (panicsSeen, 0);
    EXPECT_GT (learned, 0);
    EXPECT_EQ (p->raw[P::ccX]->load(), 74.0f);
    EXPECT_GT (p->engine.punchCount.load() + panicsSeen, 0);
    // 6000 blocks of 64 frames at 48 kHz are 8 s: slices of at least 5 ms.
    EXPECT_GT (slices, 1000);
}

TEST (NoAllocation, ControlsAndBypass)
{
    auto p = preparedProcessor();
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    auto midi = midiOf ({ cc (3, 120, 0) });
    midi.ensureSize (256);
    AllocationScope scope;
    float sum = 0.0f;
    for (int i = 0; i < 1000; ++i)
        sum += p->controls().x;
    p->processBlockBypassed (buffer, midi);
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_GT (sum, 0.0f);
}

} // namespace
