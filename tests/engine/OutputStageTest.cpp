// The back end of the punch: the declick glide after each fire, the dry /
// punch mix, the output gain and clamp, and what a broken input sample does.
#include "Engine.h"
#include "EngineInside.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using quorvel::test::inside;
using quorvel::Engine;

namespace
{

// Punches on the live guitar, fired only by hand, heard as pure punch.
Engine::Controls punchOnly()
{
    Engine::Controls c;
    c.source = 1;
    c.triggerMode = Engine::padsOnly;
    c.threshold = 10.0f;
    c.mix = 1.0f;
    c.output = 1.0f;
    c.decay = 300.0f;
    return c;
}

struct DeclickCase
{
    double rate;
    int frames; // length of the glide
};

const DeclickCase declickCases[] = { { 48000.0, 96 }, { 44100.0, 88 }, { 8000.0, 16 } };

// A fire in the middle of a punch glides from the wet value just before the
// fire to the new punch. Two engines that differ only in that value must
// differ by exactly the glide's share of it, and not at all once it is over.
TEST (Declick, GlidesFromThePreviousWetValueToTheNewPunch)
{
    for (const auto& dc : declickCases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << dc.rate);
        const auto note = quorvel::test::pluckedNote (dc.rate, 196.0, 0.4, 0.7f);
        const auto c = punchOnly();
        Engine a, b;
        a.prepare (dc.rate);
        b.prepare (dc.rate);

        const int firstFire = 10;
        const int secondFire = static_cast<int> (dc.rate * 0.05);
        const double span = dc.rate * 0.002;
        float loudest = 0.0f;
        for (int i = 0; i < secondFire + dc.frames + 400; ++i)
        {
            const int k = i - secondFire; // frames since the second fire
            if (i == firstFire || k == 0)
            {
                a.requestPunch();
                b.requestPunch();
            }
            if (k == 0)
            {
                inside (a).output.lastWet[0] = inside (a).output.lastWet[1] = 0.5f;
                inside (b).output.lastWet[0] = inside (b).output.lastWet[1] = -0.25f;
            }

            const auto oa = a.process ({ note[i], note[i] }, c);
            const auto ob = b.process ({ note[i], note[i] }, c);
            if (k < 0)
            {
                ASSERT_EQ (oa, ob);
                loudest = std::max (loudest, std::abs (oa[0]));
                continue;
            }
            for (int ch = 0; ch < 2; ++ch)
            {
                if (k == 0 && dc.frames == span) // a whole number of glide frames
                {
                    EXPECT_EQ (inside (a).output.lastWet[ch], 0.5f);
                    EXPECT_EQ (oa[ch], 0.5f);
                    EXPECT_EQ (ob[ch], -0.25f);
                }
                if (k < dc.frames)
                    EXPECT_NEAR (oa[ch] - ob[ch], 0.75 * (dc.frames - k) / span, 2e-6) << "frame " << k;
                else
                    EXPECT_EQ (oa[ch], ob[ch]) << "frame " << k; // the new punch, unmixed
            }
        }
        EXPECT_GT (loudest, 0.05f); // the second fire really lands in a sounding punch
    }
}

// Without any help from outside: the frame of a fire repeats the wet value of
// the frame before it, so a retrigger never jumps.
TEST (Declick, FireFrameRepeatsThePreviousWetValue)
{
    const double rate = 48000.0;
    const auto note = quorvel::test::pluckedNote (rate, 110.0, 0.5, 0.8f);
    const auto c = punchOnly();
    Engine e;
    e.prepare (rate);
    int checked = 0;
    for (std::size_t i = 0; i < note.size(); ++i)
    {
        const bool fire = i % 1777 == 5;
        inside (e).triggers.pendingTrigger = fire;
        const float before[2] = { inside (e).output.lastWet[0], inside (e).output.lastWet[1] };
        const auto out = e.process ({ note[i], 0.5f * note[i] }, c);
        if (fire && i > 5)
        {
            EXPECT_EQ (out[0], before[0]) << "frame " << i;
            EXPECT_EQ (out[1], before[1]) << "frame " << i;
            checked += before[0] != 0.0f;
        }
    }
    EXPECT_GT (checked, 5);
}

//==============================================================================
// Mix, output gain and clamp

TEST (Output, DryAboveFullScaleIsClamped)
{
    for (float dry : { 2.0f, -2.0f, 1.0001f, 40.0f })
    {
        SCOPED_TRACE (testing::Message() << "dry " << dry);
        Engine e;
        e.prepare (48000.0);
        Engine::Controls c;
        c.mix = 0.0f;
        c.output = 1.0f;
        const auto out = e.process ({ dry, dry }, c);
        EXPECT_EQ (out[0], dry > 0 ? 1.0f : -1.0f);
        EXPECT_EQ (out[1], out[0]);
    }
}

struct MixCase
{
    const char* name;
    float mix, output, inputGain;
};

const MixCase mixCases[] = {
    { "mix 0: the dry guitar alone", 0.0f, 1.0f, 1.0f },
    { "mix 0, output 0.5", 0.0f, 0.5f, 1.0f },
    { "mix 0: the input gain does not reach the dry path", 0.0f, 1.0f, 0.1f },
    { "mix 1: the punch alone", 1.0f, 1.0f, 1.0f },
    { "mix 1, output 0.3", 1.0f, 0.3f, 1.0f },
    { "mix 1, output 6: clamped", 1.0f, 6.0f, 1.0f },
};

// A loud note with punches on every pick; the output is checked in every frame
// against the dry input and the wet value the engine has just produced.
TEST (Output, MixEndsAndOutputGain)
{
    const double rate = 48000.0;
    auto note = quorvel::test::pluckedNote (rate, 147.0, 0.8, 1.6f, 0.02, 0.2);
    for (const auto& mc : mixCases)
    {
        SCOPED_TRACE (mc.name);
        Engine e;
        e.prepare (rate);
        Engine::Controls c;
        c.mix = mc.mix;
        c.output = mc.output;
        c.inputGain = mc.inputGain;
        c.retrigger = 100.0f;

        float loudestWet = 0.0f;
        bool clamped = false;
        for (std::size_t i = 0; i < note.size(); ++i)
        {
            const float dry[2] = { note[i], -0.6f * note[i] };
            const auto out = e.process ({ dry[0], dry[1] }, c);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float source = mc.mix == 0.0f ? dry[ch] : inside (e).output.lastWet[ch];
                const float expected = std::clamp (source * mc.output, -1.0f, 1.0f);
                ASSERT_EQ (out[ch], expected) << "frame " << i << " channel " << ch;
                clamped = clamped || std::abs (source * mc.output) > 1.0f;
                loudestWet = std::max (loudestWet, std::abs (inside (e).output.lastWet[ch]));
            }
        }
        EXPECT_GT (e.punchCount.load(), 0);
        EXPECT_GT (loudestWet, 0.05f); // there was a punch to leave out (or keep)
        if (mc.output * (mc.mix == 0.0f ? 1.6f : 1.0f) > 1.5f)
            EXPECT_TRUE (clamped);
    }
}

// Once a punch has died away the wet path settles at 0, and the output is the
// dry guitar scaled by (1 - mix) and the output gain.
TEST (Output, WithoutAnEnvelopeOnlyTheScaledDryRemains)
{
    const double rate = 48000.0;
    const auto note = quorvel::test::pluckedNote (rate, 196.0, 1.2, 0.8f, 0.0, 0.5);
    for (float mix : { 0.0f, 0.3f, 0.85f, 1.0f })
        for (float output : { 0.5f, 1.0f, 1.6f })
        {
            SCOPED_TRACE (testing::Message() << "mix " << mix << " output " << output);
            Engine e;
            e.prepare (rate);
            auto c = punchOnly();
            c.mix = mix;
            c.output = output;
            c.decay = 100.0f;
            e.requestPunch(); // one punch at the start, on the live guitar

            float loudestWet = 0.0f;
            for (std::size_t i = 0; i < note.size(); ++i)
            {
                const auto out = e.process ({ note[i], -note[i] }, c);
                loudestWet = std::max (loudestWet, std::abs (inside (e).output.lastWet[0]));
                if (i < static_cast<std::size_t> (rate * 0.6))
                    continue;
                ASSERT_FALSE (inside (e).envelope.envActive);
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float dry = ch == 0 ? note[i] : -note[i];
                    ASSERT_NEAR (out[ch], std::clamp (dry * (1.0f - mix) * output, -1.0f, 1.0f), 1e-6)
                        << "frame " << i;
                }
            }
            EXPECT_GT (loudestWet, 0.05f);
        }
}

// An engine that has never fired has no wet signal at all.
TEST (Output, NeverFiredIsExactlyTheScaledDry)
{
    const double rate = 48000.0;
    const auto tone = quorvel::test::steadyTone (rate, 440.0, 0.2, 0.9f);
    Engine e;
    e.prepare (rate);
    Engine::Controls c;
    c.triggerMode = Engine::padsOnly; // picks are captured, never fired
    for (float s : tone)
    {
        const auto out = e.process ({ s, 0.25f * s }, c);
        EXPECT_EQ (out[0], s * (1.0f - c.mix) * c.output);
        EXPECT_EQ (out[1], 0.25f * s * (1.0f - c.mix) * c.output);
    }
    EXPECT_TRUE (inside (e).memory.bodyValid);
    EXPECT_EQ (e.punchCount.load(), 0);
}

//==============================================================================
// Non-finite input

struct BadSample
{
    const char* name;
    float value;
};

const BadSample badSamples[] = {
    { "NaN", std::numeric_limits<float>::quiet_NaN() },
    { "+inf", std::numeric_limits<float>::infinity() },
    { "-inf", -std::numeric_limits<float>::infinity() },
};

// A broken sample silences its own channel for its own frame, whatever the
// mix, and is otherwise treated as a 0 by everything behind the input stage:
// the engine then carries on exactly as if a 0 had come in.
TEST (NonFiniteInput, SilencesOneFrameOfOneChannelAndIsForgotten)
{
    const double rate = 48000.0;
    const auto note = quorvel::test::pluckedNote (rate, 196.0, 0.4, 0.7f, 0.02);
    // While the hit is being recorded, and while the body plays back.
    const std::size_t hits[] = { static_cast<std::size_t> (rate * 0.05), static_cast<std::size_t> (rate * 0.25) };

    for (const auto& bad : badSamples)
        for (int badChannel : { 0, 1 })
            for (int source : { 0, 1 })
                for (float mix : { 0.0f, 0.85f, 1.0f })
                {
                    SCOPED_TRACE (testing::Message() << bad.name << " on channel " << badChannel << " source "
                                                     << source << " mix " << mix);
                    Engine broken, clean;
                    broken.prepare (rate);
                    clean.prepare (rate);
                    Engine::Controls c;
                    c.source = source;
                    c.mix = mix;

                    for (std::size_t i = 0; i < note.size(); ++i)
                    {
                        Engine::Frame in { note[i], -note[i] };
                        auto inClean = in;
                        const bool hit = i == hits[0] || i == hits[1];
                        if (hit)
                        {
                            in[badChannel] = bad.value;
                            inClean[badChannel] = 0.0f;
                        }
                        const auto ob = broken.process (in, c);
                        const auto oc = clean.process (inClean, c);
                        if (hit)
                        {
                            EXPECT_EQ (ob[badChannel], 0.0f) << "frame " << i;
                            EXPECT_EQ (ob[1 - badChannel], oc[1 - badChannel]) << "frame " << i;
                        }
                        else
                            ASSERT_EQ (ob, oc) << "frame " << i;
                    }
                    EXPECT_EQ (broken.punchCount.load(), clean.punchCount.load());
                    EXPECT_GT (broken.punchCount.load(), 0);
                }
}

// A longer burst of broken input on both channels in the middle of a punch:
// silence while it lasts, then the same sound as after a burst of zeros.
TEST (NonFiniteInput, BurstInTheMiddleOfAPunch)
{
    const double rate = 48000.0;
    const auto note = quorvel::test::pluckedNote (rate, 196.0, 0.5, 0.7f, 0.02);
    const std::size_t from = static_cast<std::size_t> (rate * 0.1), to = from + 300;

    for (const auto& bad : badSamples)
        for (int sound = 0; sound < 6; ++sound)
        {
            SCOPED_TRACE (testing::Message() << bad.name << " sound " << sound);
            Engine broken, clean;
            broken.prepare (rate);
            clean.prepare (rate);
            Engine::Controls c;
            c.sound = sound;
            c.decay = 800.0f;

            float loudestAfter = 0.0f;
            for (std::size_t i = 0; i < note.size(); ++i)
            {
                const bool inBurst = i >= from && i < to;
                const float s = inBurst ? bad.value : note[i];
                const float sClean = inBurst ? 0.0f : note[i];
                const auto ob = broken.process ({ s, s }, c);
                const auto oc = clean.process ({ sClean, sClean }, c);
                if (inBurst)
                {
                    EXPECT_EQ (ob[0], 0.0f);
                    EXPECT_EQ (ob[1], 0.0f);
                }
                else
                {
                    ASSERT_EQ (ob, oc) << "frame " << i;
                    if (i >= to)
                        loudestAfter = std::max (loudestAfter, std::abs (inside (broken).output.lastWet[0]));
                }
            }
            EXPECT_GT (loudestAfter, 1e-3f); // the punch plays on after the burst
        }
}

} // namespace
