// Preparing and resetting the engine, the pad smoother and the frame counters.
#include "Engine.h"
#include "EngineInside.h"
#include "EngineRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

using quorvel::test::inside;
using quorvel::Engine;
using quorvel::test::EngineRig;

namespace
{

// Every member back at its starting value; the buffers are looked at apart.
void expectStartingState (const Engine& e)
{
    for (auto& channel : inside (e).voices.filterState)
        for (auto& stage : channel)
        {
            EXPECT_EQ (stage[0], 0.0);
            EXPECT_EQ (stage[1], 0.0);
        }
    EXPECT_EQ (inside (e).envelope.envTime, 0.0);
    EXPECT_EQ (inside (e).memory.bodyPos, 0.0);
    EXPECT_EQ (inside (e).tone.ringPhase, 0.0);
    EXPECT_EQ (inside (e).triggers.repeatPhase, 0.0);
    EXPECT_EQ (inside (e).memory.writeIndex, 0);
    EXPECT_EQ (inside (e).memory.historyFill, 0);
    EXPECT_EQ (inside (e).memory.bodyLength, 0);
    EXPECT_EQ (inside (e).memory.captureWrite, 0);
    EXPECT_EQ (inside (e).memory.captureTarget, 0);
    EXPECT_EQ (inside (e).triggers.samplesSincePick, 1000000);
    EXPECT_EQ (inside (e).triggers.quietSamples, 0);
    EXPECT_EQ (inside (e).output.declickLeft, 0);
    EXPECT_EQ (inside (e).tone.holdCountdown, 0);
    EXPECT_EQ (inside (e).input.fastPower, 0.0f);
    EXPECT_EQ (inside (e).input.slowPower, 0.0f);
    EXPECT_EQ (inside (e).memory.bodyPeak, 0.0f);
    EXPECT_EQ (inside (e).tone.smoothX, 0.6f);
    EXPECT_EQ (inside (e).tone.smoothY, 0.4f);
    EXPECT_EQ (inside (e).memory.bodyFade, 1.0f);
    EXPECT_FALSE (inside (e).memory.captureActive);
    EXPECT_FALSE (inside (e).memory.bodyValid);
    EXPECT_FALSE (inside (e).envelope.envActive);
    EXPECT_TRUE (inside (e).triggers.armed);
    EXPECT_FALSE (e.waitingForQuiet());
    EXPECT_FALSE (inside (e).triggers.lastTouch);
    EXPECT_FALSE (inside (e).triggers.pendingTrigger);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (inside (e).voices.heldSample[ch], 0.0f);
        EXPECT_EQ (inside (e).output.lastWet[ch], 0.0f);
        EXPECT_EQ (inside (e).output.declickFrom[ch], 0.0f);
        EXPECT_EQ (inside (e).output.dcIn[ch], 0.0f);
        EXPECT_EQ (inside (e).output.dcOut[ch], 0.0f);
    }
    EXPECT_EQ (e.envelopeLevel.load(), 0.0f);
    EXPECT_EQ (e.capturedMs.load(), 0.0f);
    EXPECT_EQ (e.punchCount.load(), 0);
    EXPECT_FALSE (e.bodyReady.load());
    EXPECT_FALSE (e.capturing.load());
}

void expectBuffers (const Engine& e, std::size_t size)
{
    for (const auto* buffer : { &inside (e).memory.history[0], &inside (e).memory.history[1], &inside (e).memory.body[0], &inside (e).memory.body[1] })
    {
        ASSERT_EQ (buffer->size(), size);
        std::size_t nonZero = 0;
        for (float s : *buffer)
            nonZero += s != 0.0f ? 1 : 0;
        EXPECT_EQ (nonZero, 0u);
    }
}

// A busy stretch of playing: picked notes, a pad press with the repeat
// running, a "PUNCH NOW" and a voice with filter and hold states, so that
// nearly every member of the engine has moved away from where it started.
std::vector<Engine::Frame> play (Engine& e, int frames)
{
    const double rate = inside (e).sampleRate;
    const auto note = quorvel::test::pluckedNote (rate, 146.8, 0.25, 0.6f, 0.01);
    Engine::Controls c;
    c.sound = Engine::brokenCircuit;
    c.repeat = true;
    c.rate = 2;
    c.tempo = 300.0f;
    std::vector<Engine::Frame> out;
    out.reserve (static_cast<std::size_t> (frames));
    for (int i = 0; i < frames; ++i)
    {
        const float s = note[static_cast<std::size_t> (i) % note.size()];
        c.touch = (i / 3000) % 3 == 1;
        c.x = 0.5f + 0.5f * std::sin (i * 0.001f);
        c.y = 0.9f;
        c.sound = (i / 5000) % 2 == 0 ? Engine::brokenCircuit : Engine::talkingKnuckle;
        if (i % 7001 == 7000)
            e.requestPunch();
        out.push_back (e.process ({ s, -0.5f * s }, c));
    }
    return out;
}

// The first frame in which two runs differ, or -1.
int firstDifference (const std::vector<Engine::Frame>& a, const std::vector<Engine::Frame>& b)
{
    for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return static_cast<int> (i);
    return a.size() == b.size() ? -1 : static_cast<int> (std::min (a.size(), b.size()));
}

} // namespace

//==============================================================================
// Preparation

TEST (Prepare, SampleRateHasAFloorAndBuffersHoldSevenTenthsOfASecondPlusEight)
{
    struct Case
    {
        double host, rate;
        std::size_t size;
    };
    const Case cases[] = {
        { 4000.0, 8000.0, 5608 },  { 8000.0, 8000.0, 5608 },   { 44100.0, 44100.0, 30878 },
        { 48000.0, 48000.0, 33608 }, { 96000.0, 96000.0, 67208 }, { 0.0, 8000.0, 5608 },
        { -48000.0, 8000.0, 5608 }, { std::numeric_limits<double>::quiet_NaN(), 8000.0, 5608 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "host rate " << k.host);
        Engine e;
        e.prepare (k.host);
        EXPECT_EQ (inside (e).sampleRate, k.rate);
        EXPECT_EQ (inside (e).memory.bufferSize(), static_cast<int> (k.size));
        expectBuffers (e, k.size);
        expectStartingState (e);
    }
}

TEST (Prepare, ANewEngineStartsAt48kWithNoBuffers)
{
    Engine e;
    EXPECT_EQ (inside (e).sampleRate, 48000.0);
    for (const auto* buffer : { &inside (e).memory.history[0], &inside (e).memory.history[1], &inside (e).memory.body[0], &inside (e).memory.body[1] })
        EXPECT_TRUE (buffer->empty());
    expectStartingState (e);
}

// Preparing again (the host changed its rate) throws away everything and the
// engine then plays exactly like one that was only ever prepared at the new rate.
TEST (Prepare, PreparingAgainStartsFromScratch)
{
    for (double rate : { 8000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << "second rate " << rate);
        Engine used;
        used.prepare (48000.0);
        play (used, 20000);

        used.prepare (rate);
        EXPECT_EQ (inside (used).sampleRate, rate);
        expectBuffers (used, static_cast<std::size_t> (std::ceil (0.7 * rate)) + 8);
        expectStartingState (used);

        Engine fresh;
        fresh.prepare (rate);
        EXPECT_EQ (firstDifference (play (used, 30000), play (fresh, 30000)), -1);
        EXPECT_EQ (used.punchCount.load(), fresh.punchCount.load());
    }
}

// The processor may prepare the engine itself: write the rate, size the four
// buffers, then reset. Everything that depends on the rate must follow the
// rate written, so this engine plays exactly like one given the rate through
// prepare().
TEST (Prepare, WritingTheRateAndResettingEqualsPreparing)
{
    for (double rate : { 8000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        Engine byHand;
        inside (byHand).sampleRate = rate;
        const auto size = static_cast<std::size_t> (std::ceil (0.7 * rate)) + 8;
        for (auto* buffers : { &inside (byHand).memory.history, &inside (byHand).memory.body })
            for (auto& b : *buffers)
                b.assign (size, 0.0f);
        byHand.reset();

        Engine prepared;
        prepared.prepare (rate);

        // The 2 ms declick after a trigger is a direct view of one of them.
        byHand.requestPunch();
        prepared.requestPunch();
        int declickByHand = 0, declickPrepared = 0;
        for (int i = 0; i < 1000; ++i)
        {
            byHand.process ({ 0, 0 }, {});
            prepared.process ({ 0, 0 }, {});
            declickByHand += inside (byHand).output.declickLeft > 0 ? 1 : 0;
            declickPrepared += inside (prepared).output.declickLeft > 0 ? 1 : 0;
        }
        EXPECT_EQ (declickByHand, declickPrepared);

        byHand.reset();
        prepared.reset();
        EXPECT_EQ (firstDifference (play (byHand, 30000), play (prepared, 30000)), -1);
    }
}

//==============================================================================
// Reset

TEST (Reset, ForgetsEverythingButTheRateAndTheBufferSizes)
{
    for (double rate : { 8000.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        Engine e;
        e.prepare (rate);
        play (e, 12000);
        inside (e).triggers.waitForQuiet = true;
        e.requestPunch();
        ASSERT_GT (e.punchCount.load(), 0);
        ASSERT_GT (inside (e).memory.historyFill, 0);
        ASSERT_GT (inside (e).memory.bodyLength, 0);

        const auto size = static_cast<std::size_t> (inside (e).memory.bufferSize());
        e.reset();
        EXPECT_EQ (inside (e).sampleRate, rate);
        expectBuffers (e, size);
        expectStartingState (e);
    }
}

// A panic right after a pick: the new first pick must not wait for the
// retrigger guard of the forgotten one.
TEST (Reset, TheFirstPickAfterAResetIsAcceptedAtOnce)
{
    for (bool withReset : { false, true })
    {
        SCOPED_TRACE (withReset ? "reset between the picks" : "no reset");
        EngineRig rig;
        rig.silence (100);
        ASSERT_TRUE (rig.step (0.5f));
        rig.silence (500); // about 10 ms: well inside the 35 ms guard
        if (withReset)
            rig.engine.reset();
        EXPECT_EQ (rig.step (0.5f), withReset);
    }
}

// After a reset the pad position glides in from the middle rather than jumping.
TEST (Reset, PadPositionGlidesInFromWhereItStarts)
{
    EngineRig rig;
    rig.controls.x = 0.0f;
    rig.controls.y = 1.0f;
    rig.step();
    EXPECT_LT (inside (rig.engine).tone.smoothX, 0.6f);
    EXPECT_GT (inside (rig.engine).tone.smoothX, 0.59f);
    EXPECT_GT (inside (rig.engine).tone.smoothY, 0.4f);
    EXPECT_LT (inside (rig.engine).tone.smoothY, 0.41f);
}

//==============================================================================
// Pad smoothing

// Out-of-range pad positions act as the nearest edge of the pad, all the way
// through to the sound.
TEST (PadSmoothing, PositionsOutsideThePadActAsItsEdge)
{
    struct Case
    {
        float given, actsAs;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = { { 1.7f, 1.0f }, { -0.3f, 0.0f }, { 40.0f, 1.0f }, { inf, 1.0f }, { -inf, 0.0f } };
    const auto note = quorvel::test::pluckedNote (48000.0, 110.0, 0.5, 0.7f, 0.01);

    for (const auto& k : cases)
        for (bool onX : { true, false })
        {
            SCOPED_TRACE (testing::Message() << (onX ? "x " : "y ") << k.given);
            EngineRig outside, edge;
            for (auto* rig : { &outside, &edge })
            {
                rig->controls.sound = Engine::ringZap; // hears both axes directly
                rig->controls.repeat = true;
                rig->controls.touch = true;
            }
            (onX ? outside.controls.x : outside.controls.y) = k.given;
            (onX ? edge.controls.x : edge.controls.y) = k.actsAs;

            for (float s : note)
            {
                outside.step (s);
                edge.step (s);
                ASSERT_EQ (inside (outside.engine).tone.smoothX, inside (edge.engine).tone.smoothX);
                ASSERT_EQ (inside (outside.engine).tone.smoothY, inside (edge.engine).tone.smoothY);
                ASSERT_EQ (outside.out, edge.out);
            }
            EXPECT_LE (inside (outside.engine).tone.smoothX, 1.0f);
            EXPECT_GE (inside (outside.engine).tone.smoothY, 0.0f);
        }
}

// The smoother is a one-pole with an 8 ms time constant at every rate: a jump
// of the pad covers 1 - 1/e of the way in 8 ms.
TEST (PadSmoothing, AJumpCoversAbout63PercentIn8ms)
{
    for (double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        EngineRig rig (rate);
        inside (rig.engine).tone.smoothX = 0.0f;
        inside (rig.engine).tone.smoothY = 1.0f;
        rig.controls.x = 1.0f;
        rig.controls.y = 0.0f;
        const int frames = static_cast<int> (std::lround (rate * 0.008));
        for (int i = 0; i < frames; ++i)
            rig.step();
        const double expected = 1.0 - std::exp (-frames / (rate * 0.008));
        EXPECT_NEAR (inside (rig.engine).tone.smoothX, expected, 1e-3);
        EXPECT_NEAR (1.0f - inside (rig.engine).tone.smoothY, expected, 1e-3);

        // and it keeps gliding: after five time constants it is nearly there
        for (int i = 0; i < 4 * frames; ++i)
            rig.step();
        EXPECT_NEAR (inside (rig.engine).tone.smoothX, 1.0 - std::exp (-5.0), 2e-3);
    }
}

//==============================================================================
// Frame counters: a guitarist may leave the plug-in running for days.

TEST (FrameCounters, FramesSinceTheLastPickStopAtTheTopInsteadOfWrapping)
{
    EngineRig rig;
    inside (rig.engine).triggers.samplesSincePick = INT_MAX - 2;
    rig.silence (5);
    EXPECT_GT (inside (rig.engine).triggers.samplesSincePick, 1000000);
    // the retrigger guard is still long satisfied, so a pick gets through
    EXPECT_TRUE (rig.step (0.5f));
}

TEST (FrameCounters, QuietFramesStopAtTheTopInsteadOfWrapping)
{
    EngineRig rig;
    inside (rig.engine).triggers.quietSamples = INT_MAX - 2;
    rig.silence (5);
    EXPECT_GT (inside (rig.engine).triggers.quietSamples, 1000000);

    // a panic now ends at once: the input has been quiet for ages
    inside (rig.engine).triggers.waitForQuiet = true;
    rig.step();
    EXPECT_FALSE (rig.engine.waitingForQuiet());
}
