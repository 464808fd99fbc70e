// The input stage and the pick detector: which attacks count as picks.
#include "Engine.h"
#include "EngineInside.h"
#include "EngineRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using quorvel::test::inside;
using quorvel::Engine;
using quorvel::test::EngineRig;

namespace
{

// Frames (counted from the start of the signal) in which a pick was detected.
std::vector<int> picksIn (EngineRig& rig, const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<int> picks;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (rig.step (left[i], right[i]))
            picks.push_back (static_cast<int> (i));
    return picks;
}

std::vector<int> picksIn (EngineRig& rig, const std::vector<float>& mono) { return picksIn (rig, mono, mono); }

} // namespace

//==============================================================================
// Input stage

TEST (InputStage, GainsClampsAndSilencesBadSamplesBeforeTheHistory)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float input, gain, stored;
    };
    const Case cases[] = {
        { 0.25f, 1.0f, 0.25f }, { 0.25f, 2.0f, 0.5f },  { 3.0f, 2.0f, 4.0f },  { -3.0f, 2.0f, -4.0f },
        { 1e30f, 1.0f, 4.0f },  { inf, 1.0f, 0.0f },    { -inf, 0.5f, 0.0f },  { nan, 1.0f, 0.0f },
        { 0.5f, 0.0f, 0.0f },   { 1e30f, 1e30f, 4.0f },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "input " << k.input << " gain " << k.gain);
        EngineRig rig;
        rig.controls.inputGain = k.gain;
        rig.silence (10);
        rig.step (k.input, -k.input);
        const int newest = inside (rig.engine).memory.writeIndex - 1;
        EXPECT_EQ (inside (rig.engine).memory.history[0][newest], k.stored);
        EXPECT_EQ (inside (rig.engine).memory.history[1][newest], k.stored == 0.0f ? 0.0f : -k.stored);
        EXPECT_TRUE (std::isfinite (inside (rig.engine).input.fastPower));
        EXPECT_TRUE (std::isfinite (inside (rig.engine).input.slowPower));
        EXPECT_TRUE (std::isfinite (rig.out[0]) && std::isfinite (rig.out[1]));
    }
}

// A burst of garbage from a bad cable or driver must not leave the detector
// deaf: afterwards a real pick is still caught.
TEST (InputStage, NonFiniteInputLeavesTheDetectorWorking)
{
    EngineRig rig;
    for (int i = 0; i < 200; ++i)
        rig.step (i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
    EXPECT_EQ (inside (rig.engine).input.fastPower, 0.0f);
    EXPECT_EQ (inside (rig.engine).input.slowPower, 0.0f);
    EXPECT_TRUE (rig.step (0.5f));
}

//==============================================================================
// Detection

// A tone that starts abruptly is one pick, at its onset: afterwards the fast
// level sits on the slow level, so the detector re-arms but sees no new jump.
TEST (PickDetector, AnAbruptSteadyToneIsOnePickAtItsOnset)
{
    struct Case
    {
        double rate;
        float amplitude, sensitivity;
    };
    const Case cases[] = {
        { 48000.0, 0.5f, 0.65f }, { 44100.0, 0.05f, 0.65f }, { 96000.0, 0.02f, 0.65f },
        { 8000.0, 0.5f, 0.65f },  { 48000.0, 0.5f, 1.0f },   { 48000.0, 0.05f, 0.0f },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << k.rate << " amplitude " << k.amplitude
                                         << " sensitivity " << k.sensitivity);
        EngineRig rig (k.rate);
        rig.controls.sensitivity = k.sensitivity;
        const double lead = 0.2;
        const auto tone = quorvel::test::steadyTone (k.rate, 1000.0, 3.0, k.amplitude, lead);
        const auto picks = picksIn (rig, tone);
        const int onset = static_cast<int> (lead * k.rate);
        ASSERT_EQ (picks.size(), 1u);
        EXPECT_GE (picks[0], onset);
        EXPECT_LT (picks[0], onset + static_cast<int> (k.rate * 0.001)); // within 1 ms
        EXPECT_TRUE (inside (rig.engine).triggers.armed);
    }
}

// The threshold is compared with the 2.5 ms RMS of the louder channel, after
// the input gain.
TEST (PickDetector, ThresholdAppliesToTheRmsOfTheLouderChannelAfterGain)
{
    struct Case
    {
        float left, right, gain;
        bool picked;
    };
    const Case cases[] = {
        { 0.008f, 0.008f, 1.0f, false }, // RMS 0.0057: just under 0.006
        { 0.009f, 0.009f, 1.0f, true },  // RMS 0.0064: just over
        { 0.0f, 0.009f, 1.0f, true },    // the right channel alone
        { 0.009f, 0.0f, 1.0f, true },
        { 0.003f, 0.003f, 4.0f, true }, // gained to 0.012
        { 0.009f, 0.009f, 0.5f, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "left " << k.left << " right " << k.right << " gain " << k.gain);
        EngineRig rig;
        rig.controls.inputGain = k.gain;
        const auto l = quorvel::test::steadyTone (48000.0, 1000.0, 0.5, k.left, 0.05);
        const auto r = quorvel::test::steadyTone (48000.0, 1000.0, 0.5, k.right, 0.05);
        EXPECT_EQ (picksIn (rig, l, r).size(), k.picked ? 1u : 0u);
    }
}

// How big a jump counts as a pick: a steady note that suddenly gets louder.
// Stepping the amplitude by 1.8 lifts the fast level over the slow one by at
// most 1.57, by 2.2 by 1.78, by 2.6 by 1.97, by 4 by 2.45 and by 7 by 3.03.
// Sensitivity 0 wants more than 2.8, the default 0.65 more than 1.89,
// sensitivity 1 more than 1.4.
TEST (PickDetector, SensitivitySetsTheJumpThatCounts)
{
    struct Case
    {
        float step, sensitivity;
        bool picked;
    };
    const Case cases[] = {
        { 1.8f, 1.0f, true },  { 2.2f, 0.65f, false }, { 2.6f, 0.65f, true },
        { 4.0f, 0.65f, true }, { 4.0f, 0.0f, false },  { 7.0f, 0.0f, true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "step x" << k.step << " sensitivity " << k.sensitivity);
        EngineRig rig;
        rig.controls.sensitivity = k.sensitivity;
        // half a second of a quiet note, well above the threshold, then louder
        const auto bed = quorvel::test::steadyTone (48000.0, 1000.0, 1.0, 0.05f);
        std::vector<float> note (bed);
        for (std::size_t i = note.size() / 2; i < note.size(); ++i)
            note[i] *= k.step;
        const auto picks = picksIn (rig, note);
        ASSERT_GE (picks.size(), 1u);
        ASSERT_LT (picks[0], 48); // the note's own start
        EXPECT_EQ (picks.size(), k.picked ? 2u : 1u);
        if (picks.size() == 2)
            EXPECT_LT (picks[1], 24000 + 480); // within 10 ms of the step
    }
}

// A swell that keeps rising keeps the fast level ahead of the slow level the
// whole time. It is one attack, so it is one pick, however long the swell
// outlasts the retrigger guard: the detector waits to re-arm until the attack
// has passed.
TEST (PickDetector, OneRisingAttackIsOnePick)
{
    EngineRig rig;
    rig.controls.retrigger = 8.0f;
    std::vector<float> swell (48000 * 80 / 1000);
    for (std::size_t i = 0; i < swell.size(); ++i)
    {
        const double t = static_cast<double> (i) / 48000.0;
        swell[i] = static_cast<float> (0.01 * std::exp (t / 0.02) * std::sin (2.0 * M_PI * 1000.0 * t));
    }
    rig.silence (100);
    EXPECT_EQ (picksIn (rig, swell).size(), 1u);
    EXPECT_FALSE (inside (rig.engine).triggers.armed);

    // once the sound has stopped the detector re-arms, and when the slow level
    // has died away too, the next attack is caught again
    rig.silence (2400);
    EXPECT_TRUE (inside (rig.engine).triggers.armed);
    rig.silence (24000);
    EXPECT_TRUE (rig.step (0.5f));
}

// A note that keeps swelling after its attack: the fast level stays about a
// third above the slow one, so the attack has not passed and the detector
// stays disarmed; a harder hit on top of it is not a new pick. The same hit
// on a steady note is.
TEST (PickDetector, AHitOnAStillSwellingNoteIsNotANewPick)
{
    for (double growth : { 0.0, 10.0 }) // amplitude growth per second
    {
        SCOPED_TRACE (testing::Message() << "growth " << growth);
        EngineRig rig;
        std::vector<float> note (48000 / 4);
        for (std::size_t i = 0; i < note.size(); ++i)
        {
            const double t = static_cast<double> (i) / 48000.0;
            const double amplitude = 0.01 * std::exp (growth * t) * (t >= 0.2 ? 4.0 : 1.0);
            note[i] = static_cast<float> (amplitude * std::sin (2.0 * M_PI * 1000.0 * t));
        }
        const auto picks = picksIn (rig, note);
        ASSERT_GE (picks.size(), 1u);
        EXPECT_LT (picks[0], 480); // the note's own attack
        EXPECT_EQ (picks.size(), growth == 0.0 ? 2u : 1u);
    }
}

// Two single-sample clicks, the second `gap` frames after the first. The
// second is caught only once the retrigger guard has run out; guards shorter
// than 8 ms act as 8 ms.
TEST (PickDetector, RetriggerGuard)
{
    struct Case
    {
        double rate;
        float retrigger;
        int guardFrames; // first gap at which the second click counts
    };
    const Case cases[] = {
        { 48000.0, 35.0f, 1680 }, { 48000.0, 2.0f, 384 },   { 48000.0, 8.0f, 384 },  { 48000.0, 0.0f, 384 },
        { 48000.0, -20.0f, 384 }, { 48000.0, 250.0f, 12000 }, { 44100.0, 35.0f, 1544 }, // 1543.5 frames
        { 8000.0, 100.0f, 800 },  { 8000.0, 3.0f, 64 },
    };
    for (const auto& k : cases)
        for (int gap : { k.guardFrames - 1, k.guardFrames, k.guardFrames + 1 })
        {
            SCOPED_TRACE (testing::Message() << "rate " << k.rate << " retrigger " << k.retrigger << " gap " << gap);
            EngineRig rig (k.rate);
            rig.controls.retrigger = k.retrigger;
            rig.silence (100);
            ASSERT_TRUE (rig.step (0.5f));
            EXPECT_EQ (rig.silence (gap - 1), 0);
            ASSERT_TRUE (inside (rig.engine).triggers.armed); // the click has passed: only the guard can refuse
            EXPECT_EQ (rig.step (0.5f), gap >= k.guardFrames);
        }
}

//==============================================================================
// After a panic

// After a panic the detector sleeps until the input has been quiet (below
// 0.65 of the threshold) for more than 25 ms; the frame that ends the wait
// detects nothing yet. A hum between 0.65 of the threshold and the threshold
// is not quiet, however long it lasts: it keeps either detector asleep.
TEST (PanicWait, DetectionResumesAfterMoreThan25msOfQuiet)
{
    struct Case
    {
        double rate;
        int quietFrames;
        float hum; // the level held meanwhile; the threshold is 0.006
        bool picked;
    };
    const Case cases[] = {
        { 48000.0, 1200, 0.0038f, false }, { 48000.0, 1201, 0.0038f, true }, { 8000.0, 200, 0.0038f, false },
        { 8000.0, 201, 0.0038f, true },    { 48000.0, 4800, 0.0040f, false }, { 48000.0, 4800, 0.0055f, false },
    };
    for (const int detector : { Engine::levelJump, Engine::pickTransient })
        for (const auto& k : cases)
        {
            SCOPED_TRACE (testing::Message() << "detector " << detector << ", rate " << k.rate << ", " << k.quietFrames
                                             << " frames at " << k.hum);
            EngineRig rig (k.rate);
            rig.controls.detector = detector;
            rig.silence (500);
            rig.engine.reset();
            inside (rig.engine).triggers.waitForQuiet = true;

            // a hum just under 0.65 of the threshold still counts as quiet
            for (int i = 0; i < k.quietFrames; ++i)
                rig.step (k.hum);
            EXPECT_EQ (rig.engine.waitingForQuiet(), ! k.picked);
            EXPECT_EQ (rig.step (0.5f), k.picked);
        }
}

// Short loud hits over a ringing note that never falls silent: a fresh engine
// hears every hit, one that has just been panicked hears none, however long
// the playing goes on, until the guitar is left quiet.
TEST (PanicWait, LoudPlayingThatNeverGoesQuietIsNeverDetected)
{
    const double rate = 48000.0;
    const int period = static_cast<int> (rate * 0.105);
    const int hit = static_cast<int> (rate * 0.005);
    std::vector<float> playing (static_cast<std::size_t> (rate * 2.0));
    for (std::size_t i = 0; i < playing.size(); ++i)
    {
        const float amplitude = static_cast<int> (i) % period < hit ? 0.5f : 0.012f; // ring RMS 0.0085
        playing[i] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (i) / rate));
    }

    EngineRig fresh (rate);
    EXPECT_GE (picksIn (fresh, playing).size(), 15u);

    EngineRig panicked (rate);
    panicked.step (0.5f);
    panicked.engine.reset();
    inside (panicked.engine).triggers.waitForQuiet = true;
    EXPECT_TRUE (picksIn (panicked, playing).empty());
    EXPECT_TRUE (panicked.engine.waitingForQuiet());

    // the pad still punches while detection sleeps
    panicked.controls.touch = true;
    panicked.step (0.012f);
    EXPECT_EQ (panicked.punches(), 1);
    panicked.controls.touch = false;

    panicked.silence (static_cast<int> (rate * 0.06));
    EXPECT_FALSE (panicked.engine.waitingForQuiet());
    EXPECT_GE (picksIn (panicked, playing).size(), 15u);
}
