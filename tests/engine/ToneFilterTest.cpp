// The tone of the punch: the swept main filter and its limits, the Talking
// Knuckle formants, the resonance range and Broken Circuit's sample-and-hold.
#include "Engine.h"
#include "EngineInside.h"
#include "ReferenceFilter.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

using quorvel::test::inside;
using quorvel::Engine;

namespace
{

using quorvel::test::referenceStep;
using quorvel::test::relativeGap;
using Stage = quorvel::test::FilterStage;

Stage stageOf (const Engine& e, int channel, int stage)
{
    return { inside (e).voices.filterState[channel][stage][0], inside (e).voices.filterState[channel][stage][1] };
}

// Deterministic full-band test signal in -0.5 .. 0.5.
struct Noise
{
    std::uint32_t state = 12345u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
    }
};

// Runs `frames` frames of noise through the engine and checks that every
// step of the given filter stage (both channels) is the reference step at
// `cutoff`. Also makes sure the check is sharp: a cutoff 2 % low must not pass.
void expectStageCutoff (Engine& e, const Engine::Controls& c, int stage, float cutoff, int frames = 64)
{
    Noise noise;
    double worstOff = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const float l = noise.next(), r = noise.next();
        const Stage before[2] = { stageOf (e, 0, stage), stageOf (e, 1, stage) };
        e.process ({ l, r }, c);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = ch == 0 ? l : r;
            const auto expected = referenceStep (before[ch], x, cutoff, c.resonance, inside (e).sampleRate);
            ASSERT_LT (relativeGap (stageOf (e, ch, stage), expected), 1e-9)
                << "frame " << i << " channel " << ch << " cutoff " << cutoff;
            const auto off = referenceStep (before[ch], x, cutoff * 0.98f, c.resonance, inside (e).sampleRate);
            worstOff = std::max (worstOff, relativeGap (stageOf (e, ch, stage), off));
        }
    }
    EXPECT_GT (worstOff, 1e-6) << "the reference cannot tell " << cutoff << " Hz from 2 % less";
}

// Fires and waits inside the hold, where the envelope sits at exactly 1.
void holdEnvelopeAtOne (Engine& e, const Engine::Controls& c)
{
    e.requestPunch();
    Noise noise;
    for (int i = 0; i < static_cast<int> (inside (e).sampleRate * 0.005); ++i)
        e.process ({ noise.next(), noise.next() }, c);
    ASSERT_EQ (e.envelopeLevel.load(), 1.0f);
}

Engine::Controls toneControls (int sound, float x, float y, float sweep)
{
    Engine::Controls c;
    c.source = 1; // the live guitar goes straight into the voice
    c.sound = sound;
    c.x = x;
    c.y = y;
    c.sweep = sweep;
    c.triggerMode = Engine::padsOnly;
    c.threshold = 10.0f;
    c.attack = 1.0f;
    c.hold = 300.0f;
    return c;
}

struct CutoffCase
{
    const char* name;
    double rate;
    float x, y, sweep;
    bool envelopeAtOne;
    float cutoff;
};

const CutoffCase cutoffCases[] = {
    { "X 0 at rest: 80 Hz", 48000.0, 0.0f, 0.4f, 0.65f, false, 80.0f },
    { "X 1 at rest: 12 kHz", 48000.0, 1.0f, 0.4f, 0.65f, false, 12000.0f },
    { "X beyond 1 acts as 1", 48000.0, 7.0f, 0.4f, 0.65f, false, 12000.0f },
    { "full sweep and warp at the peak: 192 kHz held at 18240 Hz", 48000.0, 1.0f, 1.0f, 1.0f, true, 18240.0f },
    { "44.1 kHz: held at 0.38 of the rate", 44100.0, 1.0f, 1.0f, 1.0f, true, 16758.0f },
    { "8 kHz, X 1 at rest: held at 3040 Hz", 8000.0, 1.0f, 0.4f, 0.65f, false, 3040.0f },
    { "8 kHz, full sweep and warp at the peak: still 3040 Hz", 8000.0, 1.0f, 1.0f, 1.0f, true, 3040.0f },
    { "a downward sweep stops at 50 Hz, above the filter's own 40", 48000.0, 0.0f, 1.0f, -1.0f, true, 50.0f },
};

TEST (MainFilter, CutoffFollowsXAndEnvelopeWithinItsLimits)
{
    for (const auto& cc : cutoffCases)
    {
        SCOPED_TRACE (cc.name);
        Engine e;
        e.prepare (cc.rate);
        inside (e).tone.smoothX = std::clamp (cc.x, 0.0f, 1.0f); // the pad has already settled
        inside (e).tone.smoothY = cc.y;
        const auto c = toneControls (Engine::resonantPunch, cc.x, cc.y, cc.sweep);
        if (cc.envelopeAtOne)
            holdEnvelopeAtOne (e, c);
        expectStageCutoff (e, c, 0, cc.cutoff);
    }
}

// At 8 kHz everything from X about 0.8 up sits on the ceiling, so the punch
// sounds the same there; at 48 kHz the same two settings differ.
TEST (MainFilter, AboveTheCeilingXChangesNothing)
{
    for (double rate : { 8000.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        const auto note = quorvel::test::pluckedNote (rate, 330.0, 0.5, 0.6f, 0.02);
        Engine top, high;
        top.prepare (rate);
        high.prepare (rate);
        inside (top).tone.smoothX = 1.0f;
        inside (high).tone.smoothX = 0.8f; // 80 * 150^0.8 is about 4 kHz
        Engine::Controls c;
        c.source = 1;
        c.mix = 1.0f;
        c.output = 1.0f;
        c.sweep = 1.0f;
        c.y = 1.0f;
        auto cTop = c, cHigh = c;
        cTop.x = 1.0f;
        cHigh.x = 0.8f;

        bool differ = false;
        for (float s : note)
        {
            const auto a = top.process ({ s, s }, cTop);
            const auto b = high.process ({ s, s }, cHigh);
            differ = differ || a[0] != b[0] || a[1] != b[1];
        }
        ASSERT_GT (top.punchCount.load(), 0);
        EXPECT_EQ (differ, rate > 8000.0);
    }
}

// Talking Knuckle's two band-passes: F1 on stage 0, F2 on stage 1. At 8 kHz
// F2 at its highest (X 0, envelope 1: 3450 Hz) is held at 0.4 of the rate.
struct FormantCase
{
    const char* name;
    double rate;
    float x, y;
    bool envelopeAtOne;
    float f1, f2;
};

const FormantCase formantCases[] = {
    { "8 kHz, X 0 at the peak: F2 held at 3200 Hz", 8000.0, 0.0f, 1.0f, true, 850.0f, 3200.0f },
    { "8 kHz, X 0 at rest: F2 2950 Hz is below the limit", 8000.0, 0.0f, 1.0f, false, 250.0f, 2950.0f },
    { "48 kHz, X 0 at the peak: F2 3450 Hz", 48000.0, 0.0f, 1.0f, true, 850.0f, 3450.0f },
    { "48 kHz, X 1, Y 1 at the peak: F1 1750 Hz, F2 1350 Hz", 48000.0, 1.0f, 1.0f, true, 1750.0f, 1350.0f },
    { "48 kHz, X 1, Y 0 at the peak: Y moves only F1", 48000.0, 1.0f, 0.0f, true, 1150.0f, 1350.0f },
};

TEST (TalkingKnuckle, FormantsFollowTheirFormulasAndLimits)
{
    for (const auto& fc : formantCases)
    {
        SCOPED_TRACE (fc.name);
        for (int stage : { 0, 1 })
        {
            SCOPED_TRACE (testing::Message() << "stage " << stage);
            Engine e;
            e.prepare (fc.rate);
            inside (e).tone.smoothX = fc.x;
            inside (e).tone.smoothY = fc.y;
            const auto c = toneControls (Engine::talkingKnuckle, fc.x, fc.y, 0.65f);
            if (fc.envelopeAtOne)
                holdEnvelopeAtOne (e, c);
            expectStageCutoff (e, c, stage, stage == 0 ? fc.f1 : fc.f2);
        }
    }
}

// Resonance out of range acts as the nearest end of 0 .. 0.95: the punch is
// the same to the bit, for every voice.
TEST (Resonance, OutOfRangeActsAsTheNearestEnd)
{
    const double rate = 48000.0;
    const auto note = quorvel::test::pluckedNote (rate, 196.0, 0.4, 0.6f, 0.02);

    auto run = [&] (int sound, float resonance) {
        Engine e;
        e.prepare (rate);
        Engine::Controls c;
        c.source = 1;
        c.sound = sound;
        c.resonance = resonance;
        c.mix = 1.0f;
        c.output = 1.0f;
        std::vector<float> out;
        out.reserve (note.size() * 2);
        for (float s : note)
        {
            const auto o = e.process ({ s, 0.5f * s }, c);
            out.push_back (o[0]);
            out.push_back (o[1]);
        }
        return out;
    };

    for (int sound = 0; sound < 6; ++sound)
    {
        SCOPED_TRACE (testing::Message() << "sound " << sound);
        const auto top = run (sound, 0.95f);
        const auto bottom = run (sound, 0.0f);
        EXPECT_NE (top, bottom); // the setting is audible at all
        EXPECT_EQ (run (sound, 2.0f), top);
        EXPECT_EQ (run (sound, -1.0f), bottom);
    }
}

//==============================================================================
// Broken Circuit

// Three input levels that crush to three different values at any warp, so
// that every new sample shows as a change as long as the period is not a
// multiple of three.
const float holdLevels[3] = { 0.01f, 0.02f, 0.04f };

struct HoldCase
{
    const char* name;
    double rate;
    float y;
    bool settle;    // let the smoother glide to y instead of placing it there
    int period;     // 0: work it out from where the smoother came to rest
    float levels;   // quantisation steps per unit, 0: not checked
};

const HoldCase holdCases[] = {
    { "48 kHz, Y exactly 1: 32 frames, 16 steps", 48000.0, 1.0f, false, 32, 16.0f },
    { "48 kHz, Y 0: 2 frames, 4096 steps", 48000.0, 0.0f, false, 2, 4096.0f },
    { "48 kHz, Y glided to 1", 48000.0, 1.0f, true, 0, 0.0f },
    { "44.1 kHz, Y 0.5: 4 frames, 256 steps", 44100.0, 0.5f, false, 4, 256.0f },
    { "8 kHz, Y 1: 5 frames", 8000.0, 1.0f, false, 5, 16.0f },
    { "8 kHz, Y 0: the period would be 0, a new value every frame", 8000.0, 0.0f, false, 1, 4096.0f },
};

TEST (BrokenCircuit, HoldsEachValueForItsPeriod)
{
    for (const auto& hc : holdCases)
    {
        SCOPED_TRACE (hc.name);
        Engine e;
        e.prepare (hc.rate);
        auto c = toneControls (Engine::brokenCircuit, 0.6f, hc.y, 0.65f);
        if (hc.settle)
        {
            for (int i = 0; i < static_cast<int> (hc.rate * 2.0); ++i)
                e.process ({ 0, 0 }, c);
            // The 8 ms smoother stalls a few float steps short of its target.
            ASSERT_NEAR (inside (e).tone.smoothY, hc.y, 1e-4);
        }
        else
            inside (e).tone.smoothY = hc.y;

        const int period = hc.period > 0
                               ? hc.period
                               : static_cast<int> (hc.rate / static_cast<double> (18000.0f - 16500.0f * inside (e).tone.smoothY));
        ASSERT_NE (period % 3, 0) << "the test signal cannot show period " << period;
        SCOPED_TRACE (testing::Message() << "period " << period << " smoothY " << inside (e).tone.smoothY);

        int lastChange = -1, changes = 0;
        float held = inside (e).voices.heldSample[0];
        for (int i = 0; i < 40 * period + 7; ++i)
        {
            const float v = holdLevels[i % 3];
            e.process ({ v, -v }, c);
            EXPECT_EQ (inside (e).voices.heldSample[1], -inside (e).voices.heldSample[0]) << "frame " << i; // the crush is odd-symmetric
            if (inside (e).voices.heldSample[0] == held)
                continue;
            held = inside (e).voices.heldSample[0];
            if (lastChange >= 0)
                EXPECT_EQ (i - lastChange, period) << "frame " << i;
            lastChange = i;
            ++changes;
            if (hc.levels > 0.0f)
            {
                const float steps = held * hc.levels;
                EXPECT_EQ (steps, std::round (steps)) << "frame " << i;
            }
            if (hc.levels == 16.0f && hc.rate == 48000.0)
            {
                // The first frame of a period crushes that frame's own input:
                // 0.23, 0.46 and 0.92 after the 23-fold gain, folded and
                // rounded to sixteenths.
                const float expected[3] = { 2.0f / 16, 5.0f / 16, 9.0f / 16 };
                EXPECT_EQ (held, expected[i % 3]) << "frame " << i;
            }
        }
        EXPECT_GE (changes, 39);
    }
}

// The sample-and-hold clock runs whatever the voice: switching to Broken
// Circuit picks up a countdown that another voice kept going.
TEST (BrokenCircuit, ClockRunsUnderEveryVoice)
{
    Engine e;
    e.prepare (48000.0);
    inside (e).tone.smoothY = 1.0f;
    auto c = toneControls (Engine::resonantPunch, 0.6f, 1.0f, 0.65f);
    for (int i = 0; i < 10; ++i) // the first frame starts a 32-frame period
        e.process ({ 0.02f, 0.02f }, c);
    EXPECT_EQ (inside (e).voices.heldSample[0], 0.0f); // other voices never sample

    c.sound = Engine::brokenCircuit;
    int firstChange = -1;
    for (int i = 10; i < 40 && firstChange < 0; ++i)
    {
        e.process ({ 0.02f, 0.02f }, c);
        if (inside (e).voices.heldSample[0] != 0.0f)
            firstChange = i;
    }
    EXPECT_EQ (firstChange, 32);
}

} // namespace
