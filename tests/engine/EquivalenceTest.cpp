// The engine computes some values cleverly: constants once per preparation,
// filter coefficients and costly functions only when their argument changes,
// shortcuts where the result is known exactly. None of that may change a
// single bit. Each case runs the engine beside a plain transcription that
// recomputes everything in every frame and compares every output sample and
// every published value bit for bit, once with the engine's baseline code and
// once with its SSE4.1 copy where the processor has it.
#include "Engine.h"
#include "Signals.h"
#include "reference/PlainEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using quorvel::Engine;

namespace
{

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

struct Case
{
    double rate;
    int sound, source, shape, triggerMode;
    bool stereo;     // different signals left and right, or a doubled mono guitar
    bool moves;      // the pad moves and the envelope settings change while playing
    bool hostile;    // odd settings and broken samples now and then
};

void runCase (const Case& k, bool sse41)
{
    SCOPED_TRACE (testing::Message() << (sse41 ? "SSE4.1 copy" : "baseline copy") << " rate " << k.rate << " sound " << k.sound << " source " << k.source
                                     << " shape " << k.shape << " mode " << k.triggerMode << " stereo " << k.stereo
                                     << " moves " << k.moves << " hostile " << k.hostile);
    Engine fast;
    fast.useSse41 = sse41;
    quorvel::reference::PlainEngine plain;
    fast.prepare (k.rate);
    plain.prepare (k.rate);

    const auto left = quorvel::test::pluckedNote (k.rate, 110.0, 0.4, 0.7f, 0.05, 0.2);
    const auto right = quorvel::test::pluckedNote (k.rate, 164.8, 0.4, 0.5f, 0.08, 0.15);
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    Engine::Controls c;
    c.sound = k.sound;
    c.source = k.source;
    c.shape = k.shape;
    c.triggerMode = k.triggerMode;
    c.repeat = true;
    c.rate = 2;
    c.tempo = 240.0f;

    const int frames = static_cast<int> (k.rate * 1.2);
    for (int i = 0; i < frames; ++i)
    {
        const std::size_t n = static_cast<std::size_t> (i) % left.size();
        Engine::Frame in { left[n], k.stereo ? right[n] : left[n] };

        const int phase = i % 6000;
        c.touch = phase > 3000 && phase < 5000;
        if (k.moves && i % 4000 == 0)
        {
            c.x = unit (random);
            c.y = unit (random);
            c.decay = 40.0f + 400.0f * unit (random);
            c.sweep = unit (random);
        }
        if (k.moves && i % 9000 == 4500)
            c.x = c.y = 1.0f; // pad pinned in a corner: the smoothers settle
        if (i % 7919 == 0)
        {
            fast.pendingTrigger = plain.pendingTrigger = true;
        }
        if (k.hostile)
        {
            if (i % 5003 == 17) in[0] = NAN;
            if (i % 6007 == 33) in[1] = 1e30f;
            if (i % 7001 == 5) in[0] = -INFINITY;
            if (i % 12000 == 100)
            {
                c.resonance = 2.0f;
                c.x = 7.0f;
                c.attack = -5.0f;
                c.memory = 1e9f;
                c.drive = 1.0f;
            }
            if (i % 12000 == 6100)
            {
                c.resonance = -1.0f;
                c.y = -3.0f;
                c.memory = 1.0f;
                c.attack = 2.0f;
            }
        }
        if (i == frames / 2)
        {
            fast.reset();
            plain.reset();
            fast.waitForQuiet = plain.waitForQuiet = true;
        }

        const auto a = fast.process (in, c);
        const auto b = plain.process (in, c);
        const bool same = sameBits (a[0], b[0]) && sameBits (a[1], b[1])
                          && sameBits (fast.envelopeLevel.load(), plain.envelopeLevel)
                          && sameBits (fast.capturedMs.load(), plain.capturedMs)
                          && fast.punchCount.load() == plain.punchCount
                          && fast.bodyReady.load() == plain.bodyReady && fast.capturing.load() == plain.capturing;
        if (! same)
        {
            ADD_FAILURE() << "frame " << i << ": engine " << a[0] << ", " << a[1] << " plain " << b[0] << ", " << b[1];
            return;
        }
    }
    EXPECT_GT (fast.punchCount.load(), 0) << "the case fired no punch";
}

void runCase (const Case& k)
{
    runCase (k, false);
    if (Engine::processorHasSse41())
        runCase (k, true);
}

TEST (Equivalence, EveryVoiceAndSourceGivesTheSameBitsAsThePlainEngine)
{
    for (double rate : { 48000.0, 44100.0, 8000.0 })
        for (int sound = 0; sound < 6; ++sound)
            for (int source = 0; source < 2; ++source)
                runCase ({ rate, sound, source, (sound + source) % 5, 0, sound % 2 == 1, true, false });
}

TEST (Equivalence, TriggerModesShapesAndStereo)
{
    for (int shape = 0; shape < 5; ++shape)
        for (int mode = 0; mode < 3; ++mode)
            runCase ({ 48000.0, shape, mode % 2, shape, mode, mode != 1, mode != 2, false });
}

TEST (Equivalence, HostileInputAndSettings)
{
    for (int sound : { 0, 1, 2, 3, 4, 5, 99 })
        for (int source = 0; source < 2; ++source)
            runCase ({ 96000.0, sound, source, sound, 0, true, true, true });
}

} // namespace
