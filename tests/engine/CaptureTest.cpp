// Recording the hit: the capture begun by a pick, its pre-roll and length,
// the early end by a touch, and loading the body from the recent history.
#include "Engine.h"
#include "EngineInside.h"
#include "EngineRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using quorvel::test::inside;
using quorvel::Engine;
using quorvel::test::EngineRig;
using quorvel::test::noise;

namespace
{

// The guitar fed to the capture tests: faint noise (well under the
// threshold), then from `onset` on loud noise, different on each channel, so
// every sample of the body can be traced back to the frame it came from.
float guitar (int frame, int channel, int onset)
{
    return noise (static_cast<std::uint32_t> (frame), channel, frame < onset ? 0.002f : 0.5f);
}

struct CaptureRun
{
    int pick = -1;       // frame of the detected pick
    int end = -1;        // frame in which the capture ended
    int lengthAtPick = 0; // body length after the pick frame
};

// Plays `guitar` from frame 0 until the capture begun by its pick has ended.
CaptureRun captureAPick (EngineRig& rig, int onset)
{
    CaptureRun run;
    for (int i = 0; i < onset + 200000; ++i)
    {
        const bool picked = rig.step (guitar (i, 0, onset), guitar (i, 1, onset));
        if (picked)
        {
            EXPECT_EQ (run.pick, -1) << "a second pick at frame " << i;
            run.pick = i;
            run.lengthAtPick = inside (rig.engine).memory.bodyLength;
        }
        if (run.pick >= 0 && ! inside (rig.engine).memory.captureActive)
        {
            run.end = i;
            break;
        }
    }
    return run;
}

} // namespace

// The body is the pre-roll (the last frames of the history, the pick frame
// last) followed by the frames from the pick on (the pick frame first), and
// it stops at the length that the hit memory asks for.
TEST (Capture, PreRollThenThePickFrameOnUpToTheMemoryLength)
{
    struct Case
    {
        double rate;
        float memory;
        int target, preRoll;
    };
    const Case cases[] = {
        { 48000.0, 120.0f, 5760, 144 },   { 8000.0, 30.0f, 240, 24 },        { 44100.0, 120.0f, 5292, 132 },
        { 48000.0, 8.0f, 384, 96 },       // a quarter of the capture at most
        { 48000.0, 0.1f, 16, 4 },         { 48000.0, 0.0f, 16, 4 },          { 48000.0, -50.0f, 16, 4 },
        { 48000.0, 0.36f, 17, 4 },        { 48000.0, 100000.0f, 33607, 144 }, { 8000.0, 5000.0f, 5607, 24 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << k.rate << " memory " << k.memory);
        EngineRig rig (k.rate);
        rig.controls.memory = k.memory;
        rig.controls.triggerMode = Engine::padsOnly; // keep the output out of it
        const int onset = 1000;
        const auto run = captureAPick (rig, onset);
        ASSERT_GE (run.pick, onset);
        ASSERT_LT (run.pick, onset + 10);
        ASSERT_GE (run.end, 0);

        const auto& e = rig.engine;
        EXPECT_EQ (inside (e).memory.captureTarget, k.target);
        EXPECT_EQ (run.lengthAtPick, k.preRoll + 1);
        EXPECT_EQ (run.end - run.pick + 1, k.target - k.preRoll); // frames appended, the pick frame first
        EXPECT_EQ (inside (e).memory.bodyLength, k.target);
        EXPECT_TRUE (inside (e).memory.bodyValid);
        EXPECT_TRUE (e.bodyReady.load());
        EXPECT_FALSE (e.capturing.load());
        EXPECT_FLOAT_EQ (e.capturedMs.load(), static_cast<float> (k.target / k.rate * 1000.0));

        int wrong = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < k.target; ++j)
            {
                const int from = j < k.preRoll ? run.pick - k.preRoll + 1 + j : run.pick + (j - k.preRoll);
                wrong += inside (e).memory.body[ch][j] != guitar (from, ch, onset) ? 1 : 0;
            }
        EXPECT_EQ (wrong, 0);
    }
}

TEST (Capture, At48kAnd120msTheBodyReads120ms)
{
    EngineRig rig;
    const auto run = captureAPick (rig, 3000);
    ASSERT_GE (run.end, 0);
    EXPECT_EQ (inside (rig.engine).memory.bodyLength, 5760);
    EXPECT_EQ (rig.engine.capturedMs.load(), 120.0f);
    EXPECT_EQ (rig.engine.punchCount.load(), 1);
}

// The status shows the capture while it runs and the body growing with it.
TEST (Capture, StatusFollowsTheCapture)
{
    EngineRig rig;
    rig.controls.memory = 50.0f; // 2400 frames
    int pick = -1;
    for (int i = 0; i < 6000; ++i)
    {
        if (rig.step (guitar (i, 0, 1000), guitar (i, 1, 1000)))
            pick = i;
        const auto& e = rig.engine;
        if (pick < 0)
        {
            EXPECT_FALSE (e.capturing.load());
            EXPECT_FALSE (e.bodyReady.load());
            continue;
        }
        const int length = std::min (144 + 1 + (i - pick), 2400);
        ASSERT_EQ (inside (e).memory.bodyLength, length) << "frame " << i;
        EXPECT_EQ (e.capturing.load(), length < 2400);
        EXPECT_TRUE (e.bodyReady.load()); // the loud pre-roll is already a usable hit
        EXPECT_FLOAT_EQ (e.capturedMs.load(), static_cast<float> (length / 48000.0 * 1000.0));
    }
    ASSERT_GE (pick, 1000);
}

// A capture that only ever heard silence is no hit to punch with.
TEST (Capture, ACaptureOfSilenceIsNotAUsableHit)
{
    EngineRig rig;
    rig.silence (1000);
    inside (rig.engine).memory.beginCapture (rig.controls);
    EXPECT_TRUE (inside (rig.engine).memory.captureActive);
    EXPECT_FALSE (inside (rig.engine).memory.bodyValid);
    rig.silence (6000);
    EXPECT_FALSE (inside (rig.engine).memory.captureActive);
    EXPECT_EQ (inside (rig.engine).memory.bodyLength, 5760);
    EXPECT_FALSE (inside (rig.engine).memory.bodyValid);
    EXPECT_FALSE (rig.engine.bodyReady.load());
}

// Right after a reset the history is short: the pre-roll takes what there is.
TEST (Capture, PreRollIsLimitedToTheHistoryHeard)
{
    EngineRig rig;
    rig.controls.triggerMode = Engine::padsOnly;
    EXPECT_FALSE (rig.step (0.001f, -0.001f));
    EXPECT_FALSE (rig.step (0.002f, -0.002f));
    ASSERT_TRUE (rig.step (0.5f, -0.25f));
    const auto& e = rig.engine;
    ASSERT_EQ (inside (e).memory.bodyLength, 4); // three frames of pre-roll and the pick frame again
    const float left[] = { 0.001f, 0.002f, 0.5f, 0.5f };
    const float right[] = { -0.001f, -0.002f, -0.25f, -0.25f };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (inside (e).memory.body[0][k], left[k]) << k;
        EXPECT_EQ (inside (e).memory.body[1][k], right[k]) << k;
    }
}

// The body holds the gained guitar, like everything the engine hears.
TEST (Capture, TheBodyHoldsTheGainedGuitar)
{
    EngineRig rig;
    rig.controls.inputGain = 0.5f;
    rig.controls.memory = 10.0f;
    int pick = -1;
    for (int i = 0; i < 2000 && (pick < 0 || inside (rig.engine).memory.captureActive); ++i)
        if (rig.step (guitar (i, 0, 500), guitar (i, 1, 500)))
            pick = i;
    ASSERT_GE (pick, 500);
    ASSERT_EQ (inside (rig.engine).memory.bodyLength, 480);
    for (int j = 120; j < 480; ++j) // past the pre-roll (a quarter of 480)
        ASSERT_EQ (inside (rig.engine).memory.body[1][j], guitar (pick + j - 120, 1, 500) * 0.5f) << j;
}

// A touch or "PUNCH NOW" during a capture fires, and ends the capture if it
// has written at least 17 frames; the body keeps what was captured. A shorter
// capture runs on to its full length.
TEST (Capture, ATouchEndsACaptureOf17FramesOrMore)
{
    struct Case
    {
        bool byTouch;
        int written; // captured frames when the trigger arrives
        bool ends;
    };
    const Case cases[] = {
        { true, 16, false }, { true, 17, true }, { true, 60, true }, { false, 16, false }, { false, 17, true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << (k.byTouch ? "touch" : "punch now") << " at " << k.written);
        EngineRig rig;
        // a pick in the very first frame: one frame of pre-roll, already loud
        ASSERT_TRUE (rig.step (0.5f));
        ASSERT_EQ (inside (rig.engine).memory.captureWrite, 2);
        ASSERT_TRUE (inside (rig.engine).memory.bodyValid);
        while (inside (rig.engine).memory.captureWrite < k.written - 1)
            rig.step (noise (static_cast<std::uint32_t> (rig.frame), 0, 0.3f));

        if (k.byTouch)
            rig.controls.touch = true;
        else
            rig.engine.requestPunch();
        rig.step (noise (static_cast<std::uint32_t> (rig.frame), 0, 0.3f));
        ASSERT_EQ (inside (rig.engine).memory.captureWrite, k.written);
        EXPECT_EQ (rig.punches(), 2);
        EXPECT_EQ (rig.engine.capturing.load(), ! k.ends);

        const std::vector<float> kept (inside (rig.engine).memory.body[0].begin(), inside (rig.engine).memory.body[0].begin() + k.written);
        for (int i = 0; i < 6000; ++i)
            rig.step (noise (static_cast<std::uint32_t> (rig.frame), 0, 0.3f));

        const auto& e = rig.engine;
        EXPECT_FALSE (inside (e).memory.captureActive);
        EXPECT_TRUE (inside (e).memory.bodyValid);
        EXPECT_EQ (inside (e).memory.bodyLength, k.ends ? k.written : 5760);
        EXPECT_TRUE (std::equal (kept.begin(), kept.end(), inside (e).memory.body[0].begin()));
        if (k.ends)
            EXPECT_FLOAT_EQ (e.capturedMs.load(), static_cast<float> (k.written / 48.0));
    }
}

//==============================================================================
// Loading the body from the recent history

// With no usable body, a touch or "PUNCH NOW" loads the last stretch of what
// was played (the hit memory long, the newest frame last) and fires.
TEST (CaptureRecent, LoadsTheLatestStretchOfHistory)
{
    struct Case
    {
        double rate;
        float memory;
        int played;   // frames heard before the touch (the touch frame included)
        int length;   // body length loaded
    };
    const Case cases[] = {
        { 48000.0, 120.0f, 100, 100 },       // less history than the memory
        { 48000.0, 120.0f, 20000, 5760 },
        { 48000.0, 0.0f, 20000, 16 },
        { 48000.0, 100000.0f, 33608 + 777, 33607 }, // the ring has wrapped
        { 8000.0, 30.0f, 9000, 240 },
    };
    for (bool byTouch : { true, false })
        for (const auto& k : cases)
        {
            SCOPED_TRACE (testing::Message() << (byTouch ? "touch" : "punch now") << " rate " << k.rate
                                             << " memory " << k.memory << " played " << k.played);
            EngineRig rig (k.rate);
            rig.controls.memory = k.memory;
            rig.controls.threshold = 100.0f; // no picks at all
            auto played = [] (int i, int ch) { return noise (static_cast<std::uint32_t> (i), ch, 0.01f); };
            for (int i = 0; i < k.played - 1; ++i)
                rig.step (played (i, 0), played (i, 1));
            if (byTouch)
                rig.controls.touch = true;
            else
                rig.engine.requestPunch();
            rig.step (played (k.played - 1, 0), played (k.played - 1, 1));

            const auto& e = rig.engine;
            EXPECT_EQ (rig.punches(), 1);
            EXPECT_TRUE (inside (e).envelope.envActive);
            EXPECT_FALSE (inside (e).memory.captureActive);
            EXPECT_TRUE (e.bodyReady.load());
            ASSERT_EQ (inside (e).memory.bodyLength, k.length);
            int wrong = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < k.length; ++j)
                    wrong += inside (e).memory.body[ch][j] != played (k.played - k.length + j, ch) ? 1 : 0;
            EXPECT_EQ (wrong, 0);
        }
}

// Nothing worth keeping (the history's peak under 1e-5): the body stays empty,
// but the punch still fires (and plays silence).
TEST (CaptureRecent, SilentHistoryLoadsNothingButStillFires)
{
    for (float level : { 0.0f, 5e-6f, 9e-6f, 1.1e-5f, 1e-3f })
        for (bool byTouch : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "level " << level << (byTouch ? " touch" : " punch now"));
            EngineRig rig;
            for (int i = 0; i < 1000; ++i)
                rig.step (i % 2 == 0 ? level : -level);
            if (byTouch)
                rig.controls.touch = true;
            else
                rig.engine.requestPunch();
            rig.step (level);

            const bool loads = level >= 1e-5f;
            const auto& e = rig.engine;
            EXPECT_EQ (rig.punches(), 1);
            EXPECT_TRUE (inside (e).envelope.envActive);
            EXPECT_EQ (inside (e).memory.bodyValid, loads);
            EXPECT_EQ (e.bodyReady.load(), loads);
            EXPECT_EQ (inside (e).memory.bodyLength, loads ? 1001 : 0);
            EXPECT_EQ (e.capturedMs.load(), loads ? static_cast<float> (1001 / 48000.0 * 1000.0) : 0.0f);
        }
}

// A body that is ready stays: touching the pad re-punches it rather than
// loading what was played since.
TEST (CaptureRecent, AReadyBodyIsKeptByATouch)
{
    EngineRig rig;
    rig.controls.memory = 20.0f;
    const auto run = captureAPick (rig, 500);
    ASSERT_GE (run.end, 0);
    const std::vector<float> before (inside (rig.engine).memory.body[0].begin(), inside (rig.engine).memory.body[0].begin() + 960);

    rig.controls.threshold = 100.0f; // no further picks
    for (int i = 0; i < 3000; ++i)
    {
        rig.controls.touch = i % 500 == 250;
        if (i == 1700)
            rig.engine.requestPunch();
        rig.step (noise (static_cast<std::uint32_t> (i + 77), 0, 0.3f));
    }
    EXPECT_EQ (rig.punches(), 1 + 6 + 1);
    EXPECT_EQ (inside (rig.engine).memory.bodyLength, 960);
    EXPECT_TRUE (std::equal (before.begin(), before.end(), inside (rig.engine).memory.body[0].begin()));
}
