// The punch's raw material: the looped, re-pitched body and the live guitar,
// straight or through the Tape Dive delay.
#include "Engine.h"
#include "EngineInside.h"
#include "ReferenceFilter.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using quorvel::test::inside;
using quorvel::Engine;

namespace
{

// A body whose every sample is distinct and whose channels differ, so a read
// from the wrong index or the wrong channel shows.
float bodySample (int channel, int i)
{
    const float v = 0.001f * static_cast<float> (i % 911) - 0.45f;
    return channel == 0 ? v : -0.5f * v + 0.01f;
}

void loadBody (Engine& e, int length)
{
    ASSERT_LT (length, inside (e).memory.bufferSize());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            inside (e).memory.body[ch][static_cast<std::size_t> (i)] = bodySample (ch, i);
    inside (e).memory.bodyLength = length;
    inside (e).memory.bodyValid = true;
    inside (e).memory.captureActive = false;
    inside (e).memory.bodyPos = 0.0;
}

float at (int channel, int i) { return bodySample (channel, i); }

// A 120 ms hit at 48 kHz: 288 samples of crossfade, a loop of 5472.
TEST (BodyRead, HundredTwentyMillisecondHitAt48k)
{
    Engine e;
    e.prepare (48000.0);
    loadBody (e, 5760);

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (testing::Message() << "channel " << ch);
        const float w = static_cast<float> (100.0 / 288.0);
        EXPECT_FLOAT_EQ (inside (e).memory.bodyRead (ch, 100.0), (1.0f - w) * at (ch, 5572) + w * at (ch, 100));
        EXPECT_FLOAT_EQ (inside (e).memory.bodyRead (ch, 5471.5), 0.5f * (at (ch, 5471) + at (ch, 5472)));

        // Position 0 starts a pass on the tail, so the loop runs on from
        // sample 5471 into sample 5472 without a jump.
        EXPECT_EQ (inside (e).memory.bodyRead (ch, 0.0), at (ch, 5472));
        EXPECT_EQ (inside (e).memory.bodyRead (ch, 5471.0), at (ch, 5471));
        EXPECT_EQ (inside (e).memory.bodyRead (ch, 5472.0), inside (e).memory.bodyRead (ch, 0.0));
        EXPECT_EQ (inside (e).memory.bodyRead (ch, 5472.0 + 100.0), inside (e).memory.bodyRead (ch, 100.0));

        // Past the crossfade the body reads plainly.
        EXPECT_EQ (inside (e).memory.bodyRead (ch, 288.0), at (ch, 288));
        EXPECT_EQ (inside (e).memory.bodyRead (ch, 3000.0), at (ch, 3000));

        // The last sample of the hit, where Tape Dive starts reading, folds
        // into the crossfade at X - 1.
        EXPECT_EQ (inside (e).memory.bodyRead (ch, 5759.0), inside (e).memory.bodyRead (ch, 287.0));

        // Negative positions read as the start of a pass.
        EXPECT_EQ (inside (e).memory.bodyRead (ch, -7.25), inside (e).memory.bodyRead (ch, 0.0));
    }
}

// The crossfade and loop lengths for a few bodies and rates: the fade is a
// quarter of the body, at most 6 ms; the loop is what is left.
struct LoopCase
{
    double rate;
    int length;
    int fade; // X
    int loop; // L
};

const LoopCase loopCases[] = {
    { 48000.0, 5760, 288, 5472 },
    { 48000.0, 12, 3, 9 },
    { 48000.0, 100, 25, 75 },
    { 8000.0, 4000, 48, 3952 }, // 6 ms is only 48 samples at 8 kHz
    { 44100.0, 5292, 264, 5028 },
};

TEST (BodyRead, CrossfadeAndLoopLengths)
{
    for (const auto& lc : loopCases)
    {
        Engine e;
        e.prepare (lc.rate);
        loadBody (e, lc.length);
        const double fade = lc.fade, loop = lc.loop;
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE (testing::Message() << "rate " << lc.rate << " length " << lc.length << " channel " << ch);

            // A pass starts on the sample just past the loop ...
            EXPECT_EQ (inside (e).memory.bodyRead (ch, 0.0), at (ch, lc.loop));
            // ... and wraps exactly at the loop length, not a sample sooner.
            EXPECT_EQ (inside (e).memory.bodyRead (ch, loop), inside (e).memory.bodyRead (ch, 0.0));
            EXPECT_EQ (inside (e).memory.bodyRead (ch, loop - 1.0), at (ch, lc.loop - 1));
            EXPECT_EQ (inside (e).memory.bodyRead (ch, 3.0 * loop + 1.0), inside (e).memory.bodyRead (ch, 1.0));

            // The crossfade ends at X: from there on the body is read as is.
            EXPECT_EQ (inside (e).memory.bodyRead (ch, fade), at (ch, lc.fade));

            // One sample before its end the crossfade still holds 1/X of the tail.
            const float w = static_cast<float> ((fade - 1.0) / fade);
            EXPECT_FLOAT_EQ (inside (e).memory.bodyRead (ch, fade - 1.0),
                             at (ch, lc.loop + lc.fade - 1) * (1.0f - w) + at (ch, lc.fade - 1) * w);
        }
    }
}

// In a 12-sample body the tail read of the crossfade runs against the end of
// the body: position 2.5 + 9 = 11.5 is held at the last sample, 11.
TEST (BodyRead, TwelveSampleBodyNeverReadsPastItsEnd)
{
    Engine e;
    e.prepare (48000.0);
    loadBody (e, 12);
    inside (e).memory.body[0][12] = 1000.0f; // beyond the body: must never be heard
    inside (e).memory.body[1][12] = 1000.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (testing::Message() << "channel " << ch);
        const float w = static_cast<float> (2.5 / 3.0);
        EXPECT_FLOAT_EQ (inside (e).memory.bodyRead (ch, 2.5), at (ch, 11) * (1.0f - w) + 0.5f * (at (ch, 2) + at (ch, 3)) * w);
        EXPECT_FLOAT_EQ (inside (e).memory.bodyRead (ch, 8.5), 0.5f * (at (ch, 8) + at (ch, 9)));
        for (double p = -3.0; p < 40.0; p += 0.125)
            EXPECT_LT (std::abs (inside (e).memory.bodyRead (ch, p)), 1.0f) << "position " << p;
    }
}

//==============================================================================
// Playback through process()

Engine::Controls bodyControls (int sound)
{
    Engine::Controls c;
    c.source = 0;
    c.sound = sound;
    c.threshold = 10.0f; // no pick may start a capture over the loaded body
    c.attack = 1.0f;
    c.hold = 200.0f; // a long stretch at envelope level 1
    c.decay = 100.0f;
    return c;
}

// With speed 1 the read position climbs by one sample a frame and folds back
// to 0 after exactly L frames.
TEST (BodyPlayback, PositionWrapsAtTheLoopLength)
{
    for (const auto& [length, loop] : { std::pair { 5760, 5472 }, std::pair { 12, 9 } })
    {
        SCOPED_TRACE (testing::Message() << "length " << length);
        Engine e;
        e.prepare (48000.0);
        loadBody (e, length);
        const auto c = bodyControls (Engine::resonantPunch);

        double highest = 0.0;
        for (int frame = 1; frame < loop; ++frame)
        {
            e.process ({ 0, 0 }, c);
            ASSERT_EQ (inside (e).memory.bodyPos, static_cast<double> (frame));
            highest = inside (e).memory.bodyPos;
        }
        e.process ({ 0, 0 }, c);
        EXPECT_EQ (inside (e).memory.bodyPos, 0.0);
        EXPECT_EQ (highest, loop - 1.0);
    }
}

// How far the body advances per frame, with the envelope idle or held at 1.
struct SpeedCase
{
    const char* name;
    int sound;
    float y;
    bool envelopeAtOne;
    double speed;
};

const SpeedCase speedCases[] = {
    { "rubber bass, no envelope: an octave down", Engine::rubberBass, 0.4f, false, 0.5 },
    { "rubber bass, envelope up but Y 0: still an octave down", Engine::rubberBass, 0.0f, true, 0.5 },
    { "rubber bass, envelope and Y full: up a fifth from there", Engine::rubberBass, 1.0f, true, 0.5 * std::exp2 (7.0 / 12.0) },
    { "tape dive, envelope at 0 and Y full: two octaves down", Engine::tapeDive, 1.0f, false, 0.25 },
    { "tape dive at the envelope's peak: normal speed", Engine::tapeDive, 1.0f, true, 1.0 },
    { "resonant punch never re-pitches", Engine::resonantPunch, 1.0f, true, 1.0 },
    { "ring zap never re-pitches", Engine::ringZap, 1.0f, true, 1.0 },
    { "an unknown voice plays at normal speed", 99, 1.0f, true, 1.0 },
};

TEST (BodyPlayback, SpeedFollowsVoiceEnvelopeAndWarp)
{
    for (const auto& sc : speedCases)
    {
        SCOPED_TRACE (sc.name);
        Engine e;
        e.prepare (48000.0);
        loadBody (e, 5760);
        auto c = bodyControls (sc.sound);
        c.y = sc.y;
        inside (e).tone.smoothY = sc.y; // already settled

        if (sc.envelopeAtOne)
        {
            e.requestPunch();
            for (int i = 0; i < 100; ++i) // past the 1 ms attack, into the hold
                e.process ({ 0, 0 }, c);
            ASSERT_EQ (e.envelopeLevel.load(), 1.0f);
        }

        for (int i = 0; i < 20; ++i)
        {
            const double before = inside (e).memory.bodyPos;
            e.process ({ 0, 0 }, c);
            EXPECT_NEAR (inside (e).memory.bodyPos - before, sc.speed, 1e-9) << "frame " << i;
        }
        if (sc.sound == Engine::rubberBass && sc.speed > 0.5)
            EXPECT_NEAR (sc.speed, 0.749, 5e-4);
    }
}

// The Rubber Bass fire frame itself: the body restarts at 0 and moves half a
// sample in that same frame.
TEST (BodyPlayback, FireRestartsTheBodyInTheSameFrame)
{
    Engine e;
    e.prepare (48000.0);
    loadBody (e, 5760);
    const auto c = bodyControls (Engine::rubberBass);
    for (int i = 0; i < 1000; ++i)
        e.process ({ 0, 0 }, c);
    ASSERT_GT (inside (e).memory.bodyPos, 100.0);

    e.requestPunch();
    e.process ({ 0, 0 }, c);
    EXPECT_EQ (inside (e).memory.bodyPos, 0.5);
}

// Without a usable body the Last hit source is silent, however loudly the
// guitar plays during the punch and however the envelope runs.
TEST (BodyPlayback, NoValidBodyGivesASilentPunch)
{
    const double rate = 48000.0;
    const auto tone = quorvel::test::steadyTone (rate, 220.0, 0.4, 0.8f, 0.05);

    for (int source : { 0, 1 })
        for (int sound = 0; sound < 6; ++sound)
        {
            SCOPED_TRACE (testing::Message() << "source " << source << " sound " << sound);
            Engine e;
            e.prepare (rate);
            Engine::Controls c;
            c.source = source;
            c.sound = sound;
            c.threshold = 10.0f; // never detected, never captured
            c.mix = 1.0f;
            c.output = 1.0f;
            c.decay = 1000.0f;

            // A touch on a silent history finds nothing to remember but fires.
            e.requestPunch();
            float loudest = 0.0f;
            for (float s : tone)
            {
                const auto out = e.process ({ s, s }, c);
                loudest = std::max ({ loudest, std::abs (out[0]), std::abs (out[1]) });
            }
            EXPECT_EQ (e.punchCount.load(), 1);
            EXPECT_FALSE (inside (e).memory.bodyValid);
            if (source == 0)
                EXPECT_EQ (loudest, 0.0f);
            else
                EXPECT_GT (loudest, 0.01f); // the same punch on the live guitar is heard
        }
}

// A body that claims to be valid but holds fewer than 3 samples is not read.
TEST (BodyPlayback, BodyShorterThanThreeSamplesIsSilent)
{
    for (int length : { 0, 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "length " << length);
        Engine e;
        e.prepare (48000.0);
        loadBody (e, 12);
        inside (e).memory.bodyLength = length;
        auto c = bodyControls (Engine::resonantPunch);
        c.mix = 1.0f;
        c.output = 1.0f;
        e.requestPunch();
        for (int i = 0; i < 2000; ++i)
        {
            const auto out = e.process ({ 0, 0 }, c);
            ASSERT_EQ (out[0], 0.0f);
            ASSERT_EQ (out[1], 0.0f);
        }
    }
}

// Tape Dive plays the hit backwards through the same loop: each frame's
// filter input is the body read at (length - 1) - bodyPos. With the envelope
// at rest and Y full it dives two octaves, to quarter speed.
TEST (TapeDiveBody, PlaysTheHitBackwards)
{
    for (float y : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "Y " << y);
        Engine e;
        e.prepare (48000.0);
        loadBody (e, 5760);
        auto c = bodyControls (Engine::tapeDive);
        c.x = 1.0f; // the main filter stands still at 12 kHz
        c.y = y;
        inside (e).tone.smoothX = 1.0f;
        inside (e).tone.smoothY = y;
        const double speed = y == 0.0f ? 1.0 : 0.25;

        for (int frame = 0; frame < 400; ++frame)
        {
            const double readAt = 5759.0 - inside (e).memory.bodyPos;
            const quorvel::test::FilterStage before[2] = { { inside (e).voices.filterState[0][0][0], inside (e).voices.filterState[0][0][1] },
                                                           { inside (e).voices.filterState[1][0][0], inside (e).voices.filterState[1][0][1] } };
            e.process ({ 0, 0 }, c);
            EXPECT_DOUBLE_EQ (inside (e).memory.bodyPos, frame * speed + speed);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto expected = quorvel::test::referenceStep (before[ch], inside (e).memory.bodyRead (ch, readAt), 12000.0f,
                                                                    c.resonance, inside (e).sampleRate);
                const quorvel::test::FilterStage got { inside (e).voices.filterState[ch][0][0], inside (e).voices.filterState[ch][0][1] };
                ASSERT_LT (quorvel::test::relativeGap (got, expected), 1e-9) << "frame " << frame << " channel " << ch;
            }
        }
    }
}

// Tape Dive on the live guitar with Y at 0 is a plain 2 ms delay (96 samples
// at 48 kHz), whatever the envelope does: it must sound exactly like
// Resonant Punch fed the same guitar 96 samples late.
TEST (TapeDiveLive, YZeroIsAConstantTwoMillisecondDelay)
{
    const double rate = 48000.0;
    const int delay = 96;
    auto note = quorvel::test::pluckedNote (rate, 196.0, 0.6, 0.6f, 0.02);
    std::vector<float> late (note.size(), 0.0f);
    for (std::size_t i = delay; i < note.size(); ++i)
        late[i] = note[i - delay];

    Engine dive, plain;
    for (auto* e : { &dive, &plain })
    {
        e->prepare (rate);
        inside (*e).tone.smoothY = 0.0f;
    }
    Engine::Controls c;
    c.source = 1;
    c.y = 0.0f;
    c.triggerMode = Engine::padsOnly; // the two engines hear picks at different times
    c.mix = 1.0f;
    c.output = 1.0f;
    c.decay = 60.0f;
    auto cDive = c, cPlain = c;
    cDive.sound = Engine::tapeDive;
    cPlain.sound = Engine::resonantPunch;

    float loudest = 0.0f;
    for (std::size_t i = 0; i < note.size(); ++i)
    {
        if (i % 3000 == 500) // punches at every stage of the envelope
        {
            dive.requestPunch();
            plain.requestPunch();
        }
        const auto a = dive.process ({ note[i], -note[i] }, cDive);
        const auto b = plain.process ({ late[i], -late[i] }, cPlain);
        ASSERT_EQ (a[0], b[0]) << "frame " << i;
        ASSERT_EQ (a[1], b[1]) << "frame " << i;
        loudest = std::max (loudest, std::abs (a[0]));
    }
    EXPECT_GT (loudest, 0.01f);
}

} // namespace
