// The envelope curve and the envelope step of the engine.
#include "Engine.h"
#include "EngineInside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using quorvel::test::inside;
using quorvel::Engine;

namespace
{

Engine::Controls shapeControls (int shape)
{
    Engine::Controls c; // attack 2, hold 8, decay 240: T = 0.25 s
    c.shape = shape;
    return c;
}

struct CurvePoint
{
    float t;
    float value[5]; // Slam, Round Punch, Reverse Swell, Double Knock, Hard Gate
};

const CurvePoint curveTable[] = {
    { 0.0f, { 0, 0, 0, 0, 0 } },
    { 0.001f, { 0.5f, 0.5f, 0.0003f, 0.5f, 0.5f } },
    { 0.01f, { 1, 1, 0.0097f, 1, 1 } },
    { 0.07f, { 0.4219f, 0.8536f, 0.1795f, 0.1303f, 1 } },
    { 0.13f, { 0.125f, 0.5f, 0.4542f, 0.5948f, 1 } },
    { 0.19f, { 0.0156f, 0.1464f, 0.8026f, 0.0319f, 1 } },
    { 0.226f, { 0.001f, 0.0245f, 0.8f, 0.0034f, 0.5f } },
    { 0.25f, { 0, 0, 0, 0, 0 } },
};

TEST (EnvelopeCurve, MatchesTheTableOfEveryShape)
{
    for (const auto& point : curveTable)
        for (int shape = 0; shape < 5; ++shape)
        {
            SCOPED_TRACE (testing::Message() << "t " << point.t << " shape " << shape);
            EXPECT_NEAR (Engine::envelope (point.t, shapeControls (shape)), point.value[shape], 6e-5);
        }
}

TEST (EnvelopeCurve, ReverseSwellPeaksAt88PercentAndHalvesAt94)
{
    const auto c = shapeControls (Engine::reverseSwell);
    EXPECT_FLOAT_EQ (Engine::envelope (0.88f * 0.25f, c), 1.0f);
    EXPECT_NEAR (Engine::envelope (0.94f * 0.25f, c), 0.5f, 1e-5);
}

TEST (EnvelopeCurve, OutsideItsLengthIsZero)
{
    for (int shape = 0; shape < 5; ++shape)
        for (float t : { -1.0f, -1e-6f, 0.25f, 0.3f, 1e9f, INFINITY, NAN })
            EXPECT_EQ (Engine::envelope (t, shapeControls (shape)), 0.0f) << "shape " << shape << " t " << t;
}

TEST (EnvelopeCurve, MinimumAttackAndDecay)
{
    auto c = shapeControls (Engine::slam);
    c.attack = 0.0f; // acts as 1 ms
    EXPECT_FLOAT_EQ (Engine::envelope (0.0005f, c), 0.5f);

    c = shapeControls (Engine::roundPunch);
    c.attack = 1.0f;
    c.hold = 0.0f;
    c.decay = 5.0f; // acts as 20 ms: half way down the cosine at 1 + 10 ms
    EXPECT_NEAR (Engine::envelope (0.011f, c), 0.5f, 1e-5);
    EXPECT_EQ (Engine::envelope (0.021f, c), 0.0f);
}

// Float rounding at the joins of the segments must not lift the curve above
// its peak: the editor's meter and glow read it as 0..1.
TEST (EnvelopeCurve, NeverRisesAboveOne)
{
    struct Timing
    {
        float attack, hold, decay;
        double rate;
    };
    const Timing timings[] = { { 2, 8, 240, 48000 }, { 30, 100, 40, 44100 }, { 1, 0, 40, 96000 },
                               { 100, 100, 1800, 44100 }, { 7, 33, 333, 88200 } };
    for (const auto& timing : timings)
        for (int shape = 0; shape < 5; ++shape)
        {
            Engine::Controls c;
            c.attack = timing.attack;
            c.hold = timing.hold;
            c.decay = timing.decay;
            c.shape = shape;
            const float total = (timing.attack + timing.hold + timing.decay) * 0.001f;
            double t = 0.0;
            float highest = 0.0f;
            for (; t < total; t += 1.0 / timing.rate)
                highest = std::max (highest, Engine::envelope (static_cast<float> (t), c));
            EXPECT_LE (highest, 1.0f) << "shape " << shape << " attack " << timing.attack << " at " << timing.rate;
        }
    // The exact peak of Reverse Swell, where (1 - 0.88f) / 0.12f rounds up.
    Engine::Controls swell;
    swell.shape = Engine::reverseSwell;
    const float total = (0.002f + 0.008f) + 0.24f;
    EXPECT_EQ (Engine::envelope (0.88f * total, swell), 1.0f);
}

TEST (EnvelopeCurve, UnknownShapeIsSlam)
{
    for (float t : { 0.001f, 0.05f, 0.13f, 0.2f })
        for (int shape : { 9, -3, 99 })
            EXPECT_EQ (Engine::envelope (t, shapeControls (shape)), Engine::envelope (t, shapeControls (Engine::slam)));
}

TEST (EnvelopeCurve, DoubleKnockSecondPeak)
{
    // The second knock ramps in from 45 % of the decay and peaks near 47.5 %.
    const auto c = shapeControls (Engine::doubleKnock);
    const float atPeak = 0.01f + 0.475f * 0.24f;
    EXPECT_NEAR (Engine::envelope (atPeak, c), 0.78f, 0.01f);
    EXPECT_LT (Engine::envelope (0.01f + 0.449f * 0.24f, c), 0.1f);
}

// The engine samples the curve at the start of each frame's time step and
// ends the envelope in the frame in which its time reaches the end.
TEST (EnvelopeStep, FiresSamplesTheCurveAndEnds)
{
    Engine e;
    e.prepare (48000.0);
    Engine::Controls c;
    c.attack = 1.0f;
    c.hold = 0.0f;
    c.decay = 40.0f; // 41 ms: 1968 frames at 48 kHz

    e.requestPunch();
    e.process ({ 0, 0 }, c);
    EXPECT_EQ (e.punchCount.load(), 1);
    EXPECT_TRUE (inside (e).envelope.envActive);
    EXPECT_EQ (e.envelopeLevel.load(), 0.0f); // the fire frame samples t = 0

    for (int frame = 1; frame < 48; ++frame)
    {
        e.process ({ 0, 0 }, c);
        EXPECT_FLOAT_EQ (e.envelopeLevel.load(), Engine::envelope (static_cast<float> (frame / 48000.0), c));
    }
    EXPECT_NEAR (e.envelopeLevel.load(), 0.979f, 1e-3); // still rising: the attack is 48 frames

    int frames = 48;
    while (inside (e).envelope.envActive && frames < 5000)
    {
        e.process ({ 0, 0 }, c);
        ++frames;
    }
    EXPECT_FALSE (inside (e).envelope.envActive);
    EXPECT_EQ (e.envelopeLevel.load(), 0.0f);
    EXPECT_NEAR (frames, 1968, 1);
}

TEST (EnvelopeStep, FireDuringAnEnvelopeRestartsIt)
{
    Engine e;
    e.prepare (48000.0);
    Engine::Controls c;
    e.requestPunch();
    for (int i = 0; i < 2000; ++i)
        e.process ({ 0, 0 }, c);
    ASSERT_GT (inside (e).envelope.envTime, 0.04);

    e.requestPunch();
    e.process ({ 0, 0 }, c);
    EXPECT_EQ (e.envelopeLevel.load(), 0.0f);
    EXPECT_DOUBLE_EQ (inside (e).envelope.envTime, 1.0 / 48000.0);
    EXPECT_EQ (e.punchCount.load(), 2);
}

} // namespace
