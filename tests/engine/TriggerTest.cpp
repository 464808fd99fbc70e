// What fires the punch: picks, pad touches, "PUNCH NOW" and the held-pad
// repeat, in each trigger mode, and the repeat clock.
#include "Engine.h"
#include "EngineInside.h"
#include "EngineRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using quorvel::test::inside;
using quorvel::Engine;
using quorvel::test::EngineRig;

namespace
{

// Frames (counted from the touch, which is frame 0) in which the punch fired
// while the pad was held for `frames` frames.
std::vector<int> firesWhileHeld (EngineRig& rig, int frames)
{
    std::vector<int> fires;
    rig.controls.touch = true;
    for (int i = 0; i < frames; ++i)
    {
        const int before = rig.punches();
        rig.step();
        if (rig.punches() != before)
            fires.push_back (i);
    }
    return fires;
}

} // namespace

TEST (Triggers, WhatEachTriggerModeFires)
{
    struct Case
    {
        int mode;
        int pick, touch, punchNow, repeats; // punches fired by each
    };
    const Case cases[] = {
        { Engine::pickAndPad, 1, 1, 1, 4 },
        { Engine::picksOnly, 1, 0, 1, 0 },
        { Engine::padsOnly, 0, 1, 1, 4 },
        { 7, 1, 1, 1, 4 },  // unknown modes fire everything
        { -1, 1, 1, 1, 4 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "trigger mode " << k.mode);
        {
            EngineRig rig;
            rig.controls.triggerMode = k.mode;
            rig.silence (100);
            ASSERT_TRUE (rig.step (0.5f));
            rig.silence (1000);
            EXPECT_EQ (rig.punches(), k.pick) << "pick";
            EXPECT_TRUE (inside (rig.engine).memory.bodyLength > 0) << "every mode records the hit";
        }
        {
            EngineRig rig;
            rig.controls.triggerMode = k.mode;
            rig.silence (100);
            EXPECT_EQ (firesWhileHeld (rig, 100).size(), static_cast<std::size_t> (k.touch)) << "touch";
        }
        {
            EngineRig rig;
            rig.controls.triggerMode = k.mode;
            rig.silence (100);
            rig.engine.requestPunch();
            rig.silence (100);
            EXPECT_EQ (rig.punches(), k.punchNow) << "punch now";
            EXPECT_FALSE (inside (rig.engine).triggers.pendingTrigger);
        }
        {
            // sixteenths at 300 BPM: a repeat every 2400 frames
            EngineRig rig;
            rig.controls.triggerMode = k.mode;
            rig.controls.repeat = true;
            rig.controls.rate = 2;
            rig.controls.tempo = 300.0f;
            rig.silence (100);
            const auto fires = firesWhileHeld (rig, 10000);
            EXPECT_EQ (static_cast<int> (fires.size()) - k.touch, k.repeats) << "repeat";
        }
    }
}

// "Pad touches only" still listens: a pick records the hit, so the pad has
// something to punch with, but the punch itself stays silent.
TEST (Triggers, PadsOnlyRecordsPicksWithoutPunching)
{
    EngineRig rig;
    rig.controls.triggerMode = Engine::padsOnly;
    const auto note = quorvel::test::pluckedNote (48000.0, 196.0, 0.5, 0.6f, 0.05);
    bool sawCapturing = false, sawReady = false;
    int picks = 0;
    for (float s : note)
    {
        picks += rig.step (s) ? 1 : 0;
        sawCapturing = sawCapturing || rig.engine.capturing.load();
        if (sawCapturing && ! rig.engine.capturing.load())
            sawReady = rig.engine.bodyReady.load();
        ASSERT_EQ (rig.punches(), 0);
        ASSERT_EQ (rig.engine.envelopeLevel.load(), 0.0f);
        ASSERT_FALSE (inside (rig.engine).envelope.envActive);
    }
    EXPECT_EQ (picks, 1);
    EXPECT_TRUE (sawCapturing);
    EXPECT_TRUE (sawReady);
    EXPECT_EQ (inside (rig.engine).memory.bodyLength, 5760);

    // and the pad then punches with that hit
    const std::vector<float> body (inside (rig.engine).memory.body[0].begin(), inside (rig.engine).memory.body[0].begin() + 5760);
    rig.controls.touch = true;
    rig.step();
    EXPECT_EQ (rig.punches(), 1);
    EXPECT_TRUE (std::equal (body.begin(), body.end(), inside (rig.engine).memory.body[0].begin()));
}

// A touch and a "PUNCH NOW" in the same frame are two punches.
TEST (Triggers, TouchAndPunchNowInOneFrameFireTwice)
{
    EngineRig rig;
    rig.silence (10);
    rig.controls.touch = true;
    rig.engine.requestPunch();
    rig.step();
    EXPECT_EQ (rig.punches(), 2);
}

// In "Pick attacks only" the pad is ignored, but it is still followed: a pad
// held while the mode changes is not a new touch.
TEST (Triggers, APadHeldAcrossAModeChangeIsNotANewTouch)
{
    EngineRig rig;
    rig.controls.triggerMode = Engine::picksOnly;
    EXPECT_TRUE (firesWhileHeld (rig, 50).empty());
    rig.controls.triggerMode = Engine::pickAndPad;
    EXPECT_TRUE (firesWhileHeld (rig, 50).empty());
    rig.controls.touch = false;
    rig.step();
    EXPECT_EQ (firesWhileHeld (rig, 50).size(), 1u);
}

// Every fire starts a 2 ms crossfade from the previous wet output.
TEST (Triggers, EachFireStartsA2msDeclick)
{
    struct Case
    {
        double rate;
        int frames; // 2 ms, whole frames
    };
    for (const auto& k : { Case { 48000.0, 96 }, Case { 44100.0, 88 }, Case { 8000.0, 16 }, Case { 96000.0, 192 },
                          Case { 37800.0, 75 } })
    {
        SCOPED_TRACE (testing::Message() << "rate " << k.rate);
        EngineRig rig (k.rate);
        const auto note = quorvel::test::steadyTone (k.rate, 220.0, 0.2, 0.5f);
        rig.controls.triggerMode = Engine::padsOnly;
        for (float s : note)
            rig.step (s);
        rig.engine.requestPunch(); // the first punch
        for (int i = 0; i < 500; ++i)
            rig.step (note[static_cast<std::size_t> (i)]);
        ASSERT_NE (inside (rig.engine).output.lastWet[0], 0.0f);

        const float wet[2] = { inside (rig.engine).output.lastWet[0], inside (rig.engine).output.lastWet[1] };
        rig.engine.requestPunch(); // the second, in the middle of the first
        int declicking = 0; // frames in which the crossfade still runs
        for (int i = 0; i < 1000 && (i == 0 || inside (rig.engine).output.declickLeft > 0); ++i)
        {
            rig.step (note[static_cast<std::size_t> (i)]);
            if (i == 0)
            {
                EXPECT_EQ (inside (rig.engine).output.declickFrom[0], wet[0]);
                EXPECT_EQ (inside (rig.engine).output.declickFrom[1], wet[1]);
            }
            ++declicking;
        }
        EXPECT_EQ (declicking, k.frames);
    }
}

//==============================================================================
// Held-pad repeat

// The repeat clock: the first repeat comes one frame short of an interval
// after the touch, the later ones an interval apart; an interval that is not a
// whole number of frames carries its fraction on, so the repeats keep tempo.
TEST (HeldRepeat, IntervalFollowsTempoAndDivision)
{
    struct Case
    {
        double rate;
        float tempo;
        int division;
        double interval; // frames
    };
    const Case cases[] = {
        { 48000.0, 120.0f, 1, 12000.0 },  { 48000.0, 120.0f, 0, 24000.0 }, { 48000.0, 120.0f, 2, 6000.0 },
        { 48000.0, 120.0f, 7, 6000.0 },   { 48000.0, 120.0f, -1, 6000.0 }, { 48000.0, 500.0f, 1, 4800.0 },
        { 48000.0, 300.0f, 1, 4800.0 },   { 48000.0, 10.0f, 1, 48000.0 },  { 48000.0, 30.0f, 1, 48000.0 },
        { 44100.0, 90.0f, 1, 14700.0 },   { 8000.0, 120.0f, 0, 4000.0 },
        { 48000.0, 130.0f, 1, 144000.0 / 13.0 }, // 11076.92: not a whole number of frames
        { 48000.0, 290.0f, 2, 72000.0 / 29.0 },   // 2482.76: the fractions add up
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << k.rate << " tempo " << k.tempo << " division " << k.division);
        EngineRig rig (k.rate);
        rig.controls.repeat = true;
        rig.controls.rate = k.division;
        rig.controls.tempo = k.tempo;
        rig.silence (10);
        const auto fires = firesWhileHeld (rig, static_cast<int> (10.5 * k.interval));
        ASSERT_EQ (fires.size(), 11u);
        EXPECT_EQ (fires[0], 0); // the touch itself
        for (int m = 1; m <= 10; ++m)
            EXPECT_EQ (fires[static_cast<std::size_t> (m)], static_cast<int> (std::ceil (m * k.interval)) - 1) << "repeat " << m;
    }
}

// Lifting the pad or switching the repeat off stops the clock; "PUNCH NOW"
// fires in between without moving it.
TEST (HeldRepeat, OnlyTheTouchAndTheRepeatSwitchMoveTheClock)
{
    EngineRig rig; // 120 BPM eighths: 12000 frames
    rig.controls.repeat = true;
    std::vector<int> fires;
    auto run = [&] (int frames) {
        for (int i = 0; i < frames; ++i)
        {
            const int before = rig.punches();
            rig.step();
            if (rig.punches() != before)
                fires.push_back (rig.frame - 1);
        }
    };
    rig.controls.touch = true;
    run (5000);                     // touch at frame 0
    rig.engine.requestPunch();
    run (10000);                    // punch now at 5000, repeat at 11999
    rig.controls.repeat = false;
    run (1);                        // 15000: clock stopped
    rig.controls.repeat = true;
    run (13000);                    // counts again from 15001: repeat at 27000
    rig.controls.touch = false;
    run (1);                        // 28001: lifted
    rig.controls.touch = true;
    run (12500);                    // touch at 28002, repeat at 40001
    EXPECT_EQ (fires, (std::vector<int> { 0, 5000, 11999, 27000, 28002, 40001 }));
}

// The repeat re-punches the body: it neither ends a running capture nor
// loads one from the history the way a touch does.
TEST (HeldRepeat, RepeatsLeaveTheBodyAlone)
{
    {
        SCOPED_TRACE ("no body yet");
        EngineRig rig;
        rig.controls.repeat = true;
        rig.controls.rate = 2;
        rig.controls.tempo = 300.0f; // every 2400 frames
        rig.controls.touch = true;
        rig.step(); // the touch finds a silent history: nothing to load
        for (int i = 0; i < 10000; ++i)
            rig.step (quorvel::test::noise (static_cast<std::uint32_t> (i), 0, 0.003f)); // under the threshold
        EXPECT_EQ (rig.punches(), 5);
        EXPECT_FALSE (inside (rig.engine).memory.bodyValid);
        EXPECT_EQ (inside (rig.engine).memory.bodyLength, 0);
    }
    {
        SCOPED_TRACE ("during a capture");
        EngineRig rig;
        rig.controls.repeat = true;
        rig.controls.rate = 2;
        rig.controls.tempo = 300.0f;
        rig.controls.touch = true;
        rig.step();
        int pick = -1;
        for (int i = 1; i < 9000; ++i)
        {
            const float s = i < 2000 ? 0.0f : quorvel::test::noise (static_cast<std::uint32_t> (i), 0, 0.4f);
            if (rig.step (s))
                pick = i;
        }
        ASSERT_GE (pick, 2000);
        ASSERT_LT (pick, 2010);
        EXPECT_EQ (rig.punches(), 1 + 1 + 3); // touch, pick, repeats at 2399, 4799, 7199
        EXPECT_FALSE (inside (rig.engine).memory.captureActive);
        EXPECT_EQ (inside (rig.engine).memory.bodyLength, 5760); // the repeat at 2399 did not cut it short
    }
}
