// The block loop driven like a host: MIDI at its frame, learn, panic,
// requests, host tempo, mono input and the input meter.
#include "Host.h"
#include "EngineInside.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace
{
using quorvel::test::inside;
using P = QuorvelProcessor;
using namespace quorvel::test;

std::vector<float> pluck (double rate, int frames, double lead = 0.001)
{
    // The length is passed in seconds: 2048 frames at 48000 Hz are about 42.7 ms.
    return pluckedNote (rate, 196.0, static_cast<double> (frames) / rate, 0.5f, lead);
}

// Takes the controls by value and changes the one field that the member pointer selects, so the
// caller's snapshot stays usable for further variations.
Controls with (Controls c, float Controls::*field, float value)
{
    c.*field = value;
    return c;
}

TEST (Block, ControllerMovesXFromExactlyItsFrame)
{
    auto p = preparedProcessor();
    p->set (P::ccX, 74);
    const auto input = pluck (48000, 2048);
    // Taken before the run, because the controllers in the block change the processor's own X.
    const auto start = p->controls();

    const auto out = runBlock (*p, input, { cc (1000, 74, 0), cc (1500, 74, 127) });

    // Controller value 0 maps to X = 0 and 127 to X = 1, and each change counts from the frame of
    // its message.
    const auto expected = Reference (48000).run (input, start, { { 1000, with (start, &Controls::x, 0.0f) },
                                                                 { 1500, with (start, &Controls::x, 1.0f) } });
    EXPECT_TRUE (sameOutput (out, expected));
    // A frame later is a different sound: the test can tell the frames apart.
    const auto late = Reference (48000).run (input, start, { { 1001, with (start, &Controls::x, 0.0f) },
                                                             { 1500, with (start, &Controls::x, 1.0f) } });
    EXPECT_FALSE (sameOutput (out, late));
    EXPECT_FLOAT_EQ (p->raw[P::x]->load(), 1.0f);
}

TEST (Block, LearnedNoteHoldsTheTouchFromExactlyItsFrame)
{
    auto p = preparedProcessor();
    // Controllers and notes share one number range: 0 to 127 is a controller, 128 + n is note n,
    // and -1 is unassigned. Note 60 is therefore 188.
    p->set (P::ccTouch, 128 + 60);
    p->set (P::triggerMode, 2); // pads only: the pluck itself fires nothing
    const auto input = pluck (48000, 2048);
    const auto start = p->controls();
    auto held = start;
    held.touch = true;

    const auto out = runBlock (*p, input, { noteOn (700, 60), noteOff (1800, 60) });

    Reference reference (48000);
    EXPECT_TRUE (sameOutput (out, reference.run (input, start, { { 700, held }, { 1800, start } })));
    // One held note gives one punch. With pads only, the pluck in the input cannot add another, so
    // the count belongs to the touch alone.
    EXPECT_EQ (p->engine.punchCount.load(), 1);
    EXPECT_EQ (reference.engine.punchCount.load(), 1);
    // Starting the touch one frame early, at 699, already changes the output, so the match above
    // pins the frame exactly.
    EXPECT_FALSE (sameOutput (out, Reference (48000).run (input, start, { { 699, held }, { 1800, start } })));
    EXPECT_FLOAT_EQ (p->raw[P::touch]->load(), 0.0f);
}

TEST (Block, StereoInputKeepsItsChannels)
{
    auto p = preparedProcessor();
    const auto left = pluck (48000, 1024);
    // A different lead makes the right channel differ from the left, so swapped or merged channels
    // would not match the reference.
    const auto right = pluck (48000, 1024, 0.004);
    juce::AudioBuffer<float> buffer (2, 1024);
    for (int i = 0; i < 1024; ++i)
    {
        buffer.setSample (0, i, left[static_cast<std::size_t> (i)]);
        buffer.setSample (1, i, right[static_cast<std::size_t> (i)]);
    }
    const auto start = p->controls();
    juce::MidiBuffer none;
    p->processBlock (buffer, none);

    quorvel::Engine reference;
    reference.prepare (48000);
    std::vector<quorvel::Engine::Frame> expected;
    // The reference engine gets both channels frame by frame with the controls fixed, which is
    // what the block loop should amount to when there are no events.
    for (std::size_t i = 0; i < 1024; ++i)
        expected.push_back (reference.process ({ left[i], right[i] }, start));
    EXPECT_TRUE (sameOutput (buffer, expected));
}

TEST (Block, MonoInputIsDoubledAndOnlyTheLeftWritten)
{
    // Built by hand because the mono layout has to be set before prepareToPlay.
    auto p = std::make_unique<QuorvelProcessor>();
    P::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p->setBusesLayout (mono));
    p->prepareToPlay (44100, 256);
    const auto input = pluck (44100, 1500);
    const auto start = p->controls();

    const auto out = runBlock (*p, input, juce::MidiBuffer(), 1);

    ASSERT_EQ (out.getNumChannels(), 1);
    EXPECT_TRUE (sameOutput (out, Reference (44100).run (input, start)));
}

TEST (Learn, ControllerIntoXMovesXAtOnce)
{
    auto p = preparedProcessor();
    // `learn` holds the armed target: 0 for X, 1 for Y, 2 for touch and 3 for panic. It returns to
    // -1 once an assignment is made.
    p->learn = 0;
    runBlock (*p, std::vector<float> (16), { cc (5, 74, 100) });
    EXPECT_EQ (p->raw[P::ccX]->load(), 74.0f);
    EXPECT_EQ (p->learn.load(), -1);
    // The message that teaches the controller also acts: 100 / 127 is about 0.787.
    EXPECT_NEAR (p->raw[P::x]->load(), 100.0f / 127.0f, 1e-6f);
    EXPECT_NEAR (p->raw[P::x]->load(), 0.787f, 1e-3f);
}

TEST (Learn, NoteIntoTouchDoesNotTouchUntilPlayedAgain)
{
    auto p = preparedProcessor();
    p->learn = 2;
    const std::vector<float> silence (8);

    runBlock (*p, silence, { noteOn (0, 60) });
    // Note 60 is stored as 128 + 60 = 188. The key press that taught it does not count as a touch.
    EXPECT_EQ (p->raw[P::ccTouch]->load(), 188.0f);
    EXPECT_EQ (p->learn.load(), -1);
    EXPECT_EQ (p->raw[P::touch]->load(), 0.0f);

    struct Step { Event event; float touch; };
    // The steps run on one processor, so each starts from the touch the previous one left.
    // Velocity 1 is enough to touch, and velocity 0 counts as a release. Note 61 and controller 60
    // do not match the stored 188, so they leave the touch off.
    const Step steps[] = {
        { noteOn (0, 60, 1), 1.0f }, { noteOff (0, 60), 0.0f },       { noteOn (0, 60), 1.0f },
        { noteOn (0, 60, 0), 0.0f }, { noteOn (0, 61), 0.0f },        { cc (0, 60, 127), 0.0f },
        { { 0, 0x9F, 60, 90 }, 1.0f }, { { 0, 0x8F, 60, 64 }, 0.0f }, // any channel
    };
    for (const auto& s : steps)
    {
        // Prints three bytes starting at `b0`, so the message bytes of Event must stay next to
        // each other and in order.
        SCOPED_TRACE (juce::String::toHexString (&s.event.b0, 3).toStdString());
        runBlock (*p, silence, { s.event });
        EXPECT_EQ (p->raw[P::touch]->load(), s.touch);
    }
}

TEST (Learn, NoteIsRefusedWhileLearningY)
{
    auto p = preparedProcessor();
    p->learn = 1;
    // A note cannot be assigned to Y: learn stays armed and nothing is stored. The controller that
    // follows is accepted and, at 127, sets Y to 1.
    runBlock (*p, std::vector<float> (8), { noteOn (0, 60) });
    EXPECT_EQ (p->learn.load(), 1);
    EXPECT_EQ (p->raw[P::ccY]->load(), -1.0f);

    runBlock (*p, std::vector<float> (8), { cc (0, 21, 127) });
    EXPECT_EQ (p->learn.load(), -1);
    EXPECT_EQ (p->raw[P::ccY]->load(), 21.0f);
    EXPECT_FLOAT_EQ (p->raw[P::y]->load(), 1.0f);
}

TEST (Learn, ConflictKeepsLearnArmedAndTheOldAssignmentActing)
{
    auto p = preparedProcessor();
    p->set (P::ccX, 20);
    p->learn = 3;
    // Controller 20 already belongs to X, so panic cannot take it. The message still does its old
    // job and moves X to 64 / 127, about 0.504.
    runBlock (*p, std::vector<float> (8), { cc (0, 20, 64) });
    EXPECT_EQ (p->learn.load(), 3);
    EXPECT_EQ (p->raw[P::ccPanic]->load(), -1.0f);
    EXPECT_NEAR (p->raw[P::x]->load(), 64.0f / 127.0f, 1e-6f);
    EXPECT_FALSE (p->engine.waitingForQuiet()); // value 64 would have panicked had it been learned

    // The learned target itself is no conflict: relearning X with its own controller works.
    p->learn = 0;
    runBlock (*p, std::vector<float> (8), { cc (0, 20, 0) });
    EXPECT_EQ (p->learn.load(), -1);
    EXPECT_EQ (p->raw[P::ccX]->load(), 20.0f);
    EXPECT_EQ (p->raw[P::x]->load(), 0.0f);
}

TEST (Learn, LearningPanicDoesNotPanic)
{
    auto p = preparedProcessor();
    p->set (P::touch, 1);
    p->learn = 3;
    // A value of 127 would fire an assigned panic. The touch set beforehand shows that it did not,
    // since a panic turns touch off.
    runBlock (*p, std::vector<float> (8), { cc (0, 30, 127) });
    EXPECT_EQ (p->raw[P::ccPanic]->load(), 30.0f);
    EXPECT_FALSE (p->engine.waitingForQuiet());
    EXPECT_EQ (p->raw[P::touch]->load(), 1.0f);
}

TEST (Learn, TargetOutOfRangeLearnsNothing)
{
    auto p = preparedProcessor();
    // Only 0 to 3 are targets. Any other value is left as it is, and neither a controller nor a
    // note is assigned.
    for (const int target : { -1, 4, 99 })
    {
        SCOPED_TRACE (target);
        p->learn = target;
        runBlock (*p, std::vector<float> (8), { cc (0, 40, 100), noteOn (1, 50) });
        EXPECT_EQ (p->learn.load(), target);
        for (const auto a : { P::ccX, P::ccY, P::ccTouch, P::ccPanic })
            EXPECT_EQ (p->raw[a]->load(), -1.0f);
    }
}

// Runs one message in a one-frame block and tells whether it panicked.
bool panics (QuorvelProcessor& p, const Event& e)
{
    // Clears the mark of an earlier panic, so the result speaks for this message alone. The count
    // of 9 and the touch give a panic something to reset. The memory of the last panic value is
    // left alone, so a series of calls can test edges.
    inside (p.engine).triggers.waitForQuiet = false;
    p.engine.punchCount = 9;
    p.set (P::touch, 1);
    runBlock (p, std::vector<float> (1), { e });
    const bool panicked = p.engine.waitingForQuiet();
    if (panicked)
    {
        EXPECT_EQ (p.raw[P::touch]->load(), 0.0f);
        EXPECT_EQ (p.engine.punchCount.load(), 0);
    }
    return panicked;
}

TEST (Panic, LearnedPanicFiresOnRisingEdges)
{
    auto p = preparedProcessor();
    p->set (P::ccPanic, 30);
    std::vector<bool> seen;
    // A value of 64 or more counts as on. The first 127 rises and fires, the second is only held,
    // and 0 releases. The next 127 fires, 64 is still on, 63 releases, and 100 fires again.
    for (const int value : { 127, 127, 0, 127, 64, 63, 100 })
        seen.push_back (panics (*p, cc (0, 30, value)));
    EXPECT_EQ (seen, (std::vector<bool> { true, false, false, true, false, false, true }));

    // A learned note: key down panics, held or repeated does not.
    p->set (P::ccPanic, 128 + 36);
    seen.clear();
    for (const auto& e : { noteOff (0, 36), noteOn (0, 36), noteOn (0, 36), noteOff (0, 36), noteOn (0, 36) })
        seen.push_back (panics (*p, e));
    EXPECT_EQ (seen, (std::vector<bool> { false, true, false, false, true }));
}

TEST (Panic, PrepareForgetsThePanicEdge)
{
    auto p = preparedProcessor();
    p->set (P::ccPanic, 30);
    EXPECT_TRUE (panics (*p, cc (0, 30, 127)));
    // Without a prepare the second 127 would be a held value and would not fire, so the second
    // panic shows that the remembered edge was cleared.
    p->prepareToPlay (48000, 64);
    EXPECT_TRUE (panics (*p, cc (0, 30, 127)));
}

TEST (Panic, AllSoundOffAndAllNotesOffAlwaysPanic)
{
    struct Case { int controller, value, assignedToX; };
    // Controllers 120 and 123 panic at any value and without being assigned. In the last case 123
    // is also assigned to X, and it must both panic and move X to 1.
    const Case cases[] = { { 120, 0, -1 }, { 120, 127, -1 }, { 123, 0, -1 }, { 123, 90, -1 }, { 123, 127, 123 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.controller * 1000 + c.value);
        // A new processor for each case, so no earlier message can influence the result.
        auto p = preparedProcessor();
        p->set (P::ccX, static_cast<float> (c.assignedToX));
        EXPECT_TRUE (panics (*p, cc (0, c.controller, c.value)));
        if (c.assignedToX >= 0)
            EXPECT_FLOAT_EQ (p->raw[P::x]->load(), 1.0f);
    }
    auto p = preparedProcessor();
    // The neighbouring controller numbers must not panic, even at 127.
    for (const int other : { 119, 121, 122, 124 })
        EXPECT_FALSE (panics (*p, cc (0, other, 127))) << other;
}

TEST (Requests, PunchNowIsMergedAndFiresInEveryTriggerMode)
{
    for (const int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (mode);
        auto p = preparedProcessor();
        p->set (P::triggerMode, static_cast<float> (mode));
        // Requests are bits, so asking twice before a block leaves one bit set and gives one
        // punch. The block takes the bits and leaves zero, so the next block adds nothing.
        p->requests.fetch_or (P::punchNow);
        p->requests.fetch_or (P::punchNow);
        runBlock (*p, std::vector<float> (64));
        EXPECT_EQ (p->engine.punchCount.load(), 1);
        EXPECT_EQ (p->requests.load(), 0);
        runBlock (*p, std::vector<float> (64));
        EXPECT_EQ (p->engine.punchCount.load(), 1);
    }
}

TEST (Requests, PanicWinsOverPunchNow)
{
    auto p = preparedProcessor();
    p->set (P::touch, 1);
    p->engine.punchCount = 5;
    p->requests.fetch_or (P::punchNow);
    p->requests.fetch_or (P::clearPanic);
    // With both bits set, the panic clears the count of 5 and the punch is dropped, not played
    // afterwards: the count ends at 0, not 1.
    runBlock (*p, std::vector<float> (64));
    EXPECT_EQ (p->engine.punchCount.load(), 0);
    EXPECT_TRUE (p->engine.waitingForQuiet());
    EXPECT_EQ (p->raw[P::touch]->load(), 0.0f);
    EXPECT_EQ (p->requests.load(), 0);
}

TEST (Requests, PendingResetTurnsTouchOffWithoutSuspendingDetection)
{
    auto p = preparedProcessor();
    p->set (P::touch, 1);
    p->engine.punchCount = 5;
    // Set beforehand to tell a reset from a panic. Both clear the count and the touch, but a reset
    // leaves the engine not waiting for quiet.
    inside (p->engine).triggers.waitForQuiet = true;
    p->resetPending = true;
    runBlock (*p, std::vector<float> (64));
    EXPECT_FALSE (p->resetPending.load());
    EXPECT_EQ (p->engine.punchCount.load(), 0);
    EXPECT_FALSE (p->engine.waitingForQuiet());
    EXPECT_EQ (p->raw[P::touch]->load(), 0.0f);
}

TEST (Tempo, HostTempoReplacesTheFreeTempoClamped)
{
    constexpr double rate = 8000;
    constexpr int block = 500;
    const auto input = pluck (rate, 16000);
    struct Case { const char* name; juce::Optional<double> bpm; bool withPlayHead; float expected; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Host tempi are limited to 30 to 300 bpm, so 20 becomes 30 and 400 becomes 300. A missing
    // tempo or one that is not a number falls back to the free tempo of 150. The 0.0 in the case
    // without a play head is never read, as the head is not attached.
    const Case cases[] = {
        { "20 bpm", 20.0, true, 30.0f },       { "400 bpm", 400.0, true, 300.0f },
        { "97.5 bpm", 97.5, true, 97.5f },     { "no tempo", juce::nullopt, true, 150.0f },
        { "no play head", 0.0, false, 150.0f }, { "not a number", nan, true, 150.0f },
    };
    std::vector<int> counts;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = preparedProcessor (rate, block);
        p->set (P::tempo, 150);
        // Repeat with a held touch makes the punches follow the tempo, and pads only keeps the
        // pluck from adding its own.
        p->set (P::repeat, 1);
        p->set (P::rate, 2);
        p->set (P::triggerMode, 2);
        p->set (P::touch, 1);
        TempoPlayHead head (c.bpm);
        if (c.withPlayHead)
            p->setPlayHead (&head);

        auto expectedControls = p->controls();
        expectedControls.tempo = c.expected;
        Reference reference (rate);
        // The reference runs over the whole input at once and is then compared slice by slice, so
        // state lost between two blocks would show. The 16000 frames make exactly 32 blocks of
        // 500.
        const auto expected = reference.run (input, expectedControls);

        // Each block carries an event, so the snapshot is refreshed mid-block:
        // the refresh must keep the block's tempo.
        for (int start = 0; start < static_cast<int> (input.size()); start += block)
        {
            const std::vector<float> slice (input.begin() + start, input.begin() + start + block);
            // Controller 1 is assigned to nothing here: it forces the refresh without changing a
            // parameter.
            const auto out = runBlock (*p, slice, { cc (block / 2, 1, 64) });
            const std::vector<quorvel::Engine::Frame> part (expected.begin() + start, expected.begin() + start + block);
            ASSERT_TRUE (sameOutput (out, part)) << "block at " << start;
        }
        EXPECT_EQ (p->engine.punchCount.load(), reference.engine.punchCount.load());
        counts.push_back (p->engine.punchCount.load());
        // The head is declared after the processor and so is destroyed first. Detaching it keeps
        // the processor from holding a dead pointer.
        p->setPlayHead (nullptr);
    }
    EXPECT_GT (counts[1], counts[0]); // the clamped tempi really differ
}

TEST (Meter, RisesAtOnceAndFallsByPointEightFive)
{
    auto p = preparedProcessor();
    p->set (P::inputGain, 6.0f);
    // The meter shows the level after the input gain, so the expected values use the factor the
    // processor derives from the parameter.
    const float gain = p->controls().inputGain;

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, 0.1f);
    buffer.setSample (1, 40, -0.4f);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    // The meter takes the largest magnitude over both channels: -0.4 on the right wins over 0.1 on
    // the left.
    EXPECT_FLOAT_EQ (p->inputMeter.load(), 0.4f * gain);

    const float after = p->inputMeter.load();
    runBlock (*p, std::vector<float> (64));
    EXPECT_FLOAT_EQ (p->inputMeter.load(), after * 0.85f);

    // A lower level than the decayed meter does not pull it down further.
    runBlock (*p, std::vector<float> (64, 0.01f));
    // Before the gain, the meter goes from 0.4 to 0.34 and then to 0.289. The new level of 0.01 is
    // below that, so the decay decides.
    EXPECT_FLOAT_EQ (p->inputMeter.load(), after * 0.85f * 0.85f);

    runBlock (*p, std::vector<float> (64, 0.9f));
    EXPECT_FLOAT_EQ (p->inputMeter.load(), 0.9f * gain);
}

TEST (Block, ZeroLengthBlockHandlesNoMidiAndLetsTheMeterFall)
{
    auto p = preparedProcessor();
    p->inputMeter = 0.5f;
    p->learn = 0;
    p->set (P::touch, 1);
    // Both messages would have an effect in a longer block: the first would be learned into X and
    // the second would panic. With no frames they are discarded and learn stays armed, while the
    // meter still falls from 0.5 to 0.425.
    auto midi = midiOf ({ cc (0, 74, 100), cc (0, 120, 0) });
    juce::AudioBuffer<float> empty (2, 0);
    p->processBlock (empty, midi);

    EXPECT_TRUE (midi.isEmpty());
    EXPECT_FLOAT_EQ (p->inputMeter.load(), 0.5f * 0.85f);
    EXPECT_EQ (p->learn.load(), 0);
    EXPECT_EQ (p->raw[P::ccX]->load(), -1.0f);
    EXPECT_EQ (p->raw[P::touch]->load(), 1.0f);
    EXPECT_FALSE (p->engine.waitingForQuiet());
}

TEST (Block, EventsAtOrPastTheEndAreDropped)
{
    auto p = preparedProcessor();
    p->learn = 0;
    // A block of 64 frames has the positions 0 to 63, so 64 is the first one outside. The buffer
    // is emptied as well, so such events are not carried over to the next block.
    auto midi = midiOf ({ cc (64, 74, 100), cc (1000, 120, 0) });
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    p->processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (p->learn.load(), 0);
    EXPECT_FALSE (p->engine.waitingForQuiet());
}

} // namespace
