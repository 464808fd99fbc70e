// The engine computes some values cleverly: constants once per preparation,
// filter coefficients and costly functions only when their argument changes,
// shortcuts where the result is known exactly. None of that may change a
// single bit. Each case runs the engine beside a plain transcription that
// recomputes everything in every frame and compares every output sample and
// every published value bit for bit, once with the engine's baseline code and
// once with its SSE4.1 copy where the processor has it.
#include "DenormalMode.h"
#include "Engine.h"
#include "EngineInside.h"
#include "Signals.h"
#include "internal/CpuCopies.h"
#include "reference/PlainEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using quorvel::test::DenormalMode;
using quorvel::test::inside;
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
    int detector = 0; // 0 or 1 throughout; 2 switches between them while playing
};

void runCase (const Case& k, bool sse41)
{
    SCOPED_TRACE (testing::Message() << (sse41 ? "SSE4.1 copy" : "baseline copy") << " rate " << k.rate << " sound " << k.sound << " source " << k.source
                                     << " shape " << k.shape << " mode " << k.triggerMode << " stereo " << k.stereo
                                     << " moves " << k.moves << " hostile " << k.hostile);
    Engine fast;
    quorvel::EngineCopies::runSse41 (fast, sse41);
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
    c.detector = k.detector == 2 ? 0 : k.detector;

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
        if (k.detector == 2 && i % 10007 == 5000)
            c.detector = 1 - c.detector;
        if (i % 7919 == 0)
        {
            fast.requestPunch();
            plain.pendingTrigger = true;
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
            fast.panic();
            plain.reset();
            plain.waitForQuiet = true;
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

TEST (Equivalence, BothDetectorsAndSwitchingBetweenThem)
{
    for (int detector : { 1, 2 })
        for (double rate : { 48000.0, 8000.0 })
            for (int mode = 0; mode < 3; ++mode)
                runCase ({ rate, mode, mode % 2, mode, mode, mode != 1, true, mode == 2, detector });
}

} // namespace

//==============================================================================
// The staged path: runs of random length through processBlock beside the same
// frames through process, which is itself held to the plain engine above.
// Between runs come the events a host brings (pad moves, touches, requests,
// new settings, resets, hostile values); inside runs the engine fires on its
// own (picks, the held-pad repeat). Every sample and, at the end of every run,
// every published value must have the same bits.
namespace
{

struct BlockCase
{
    double rate;
    int sound, source, shape;
    bool stereo;   // different signals left and right, or a doubled mono guitar
    bool hostile;  // broken samples and odd settings now and then
    bool gaps = false;           // long stretches of exact silence between the notes
    bool flushDenormals = false; // as the plug-in runs: the states decay to exact zeros
};

// Run lengths from 1 to 8192 frames, many of them short or around the
// chunk's edges.
int runLength (std::mt19937& random)
{
    const int kind = static_cast<int> (random() % 10);
    if (kind < 3)
        return 1 + static_cast<int> (random() % 8);
    if (kind < 6)
        return 1 + static_cast<int> (random() % (3 * Engine::chunk));
    const double e = std::uniform_real_distribution<double> (0.0, 13.0) (random);
    return std::clamp (static_cast<int> (std::exp2 (e)), 1, 8192);
}

// One event between runs, applied to both sides alike.
void event (std::mt19937& random, Engine::Controls& c, bool hostile, Engine& a, Engine& b, Engine& d)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const int kind = static_cast<int> (random() % 100);
    if (kind < 20)
        c.touch = ! c.touch;
    else if (kind < 30)
    {
        a.requestPunch();
        b.requestPunch();
        d.requestPunch();
    }
    else if (kind < 55)
    {
        c.x = unit (random);
        c.y = unit (random);
    }
    else if (kind < 62)
    {
        c.attack = 1.0f + 20.0f * unit (random);
        c.hold = 30.0f * unit (random);
        c.decay = 40.0f + 600.0f * unit (random);
        c.sweep = unit (random);
        c.drive = unit (random);
        c.resonance = 0.95f * unit (random);
        c.mix = unit (random);
    }
    else if (kind < 65)
        c.shape = static_cast<int> (random() % 6);
    else if (kind < 67)
        c.sound = static_cast<int> (random() % 6);
    else if (kind < 70)
    {
        c.repeat = ! c.repeat;
        c.rate = static_cast<int> (random() % 3);
        c.tempo = 60.0f + 400.0f * unit (random);
    }
    else if (kind < 72)
    {
        const bool quiet = random() % 2 == 0;
        for (auto* e : { &a, &b, &d })
        {
            if (quiet)
                e->panic();
            else
                e->reset();
        }
    }
    else if (kind < 74 && hostile)
    {
        c.resonance = 2.0f;
        c.x = 7.0f;
        c.y = -3.0f;
        c.attack = -5.0f;
        c.memory = 1e9f;
        c.drive = 1.0f;
        c.tempo = 1e30f;
        c.rate = 7;
    }
    else if (kind < 76 && hostile)
    {
        c.resonance = -1.0f;
        c.memory = 1.0f;
        c.attack = 2.0f;
        c.retrigger = 0.0f;
        c.sweep = NAN;
        c.inputGain = 1e20f;
    }
    else if (kind < 78 && hostile)
    {
        c = Engine::Controls {};
        c.repeat = true;
        c.rate = 2;
        c.tempo = 300.0f;
    }
}

void runBlockCase (const BlockCase& k)
{
    SCOPED_TRACE (testing::Message() << "rate " << k.rate << " sound " << k.sound << " source " << k.source
                                     << " shape " << k.shape << " stereo " << k.stereo << " hostile " << k.hostile
                                     << " gaps " << k.gaps << " flush " << k.flushDenormals);
    const DenormalMode denormals (k.flushDenormals);
    // The frame-by-frame reference and two staged engines, one on each copy
    // of the hot code.
    Engine frames, staged, stagedBaseline;
    quorvel::EngineCopies::runSse41 (stagedBaseline, false);
    for (auto* e : { &frames, &staged, &stagedBaseline })
        e->prepare (k.rate);

    const auto left = quorvel::test::pluckedNote (k.rate, 110.0, 0.4, 0.7f, 0.05, 0.2);
    const auto right = quorvel::test::pluckedNote (k.rate, 164.8, 0.3, 0.5f, 0.08, 0.15);
    std::mt19937 random (static_cast<std::uint32_t> (k.rate) + 7u * static_cast<std::uint32_t> (k.sound + 10 * k.source));

    Engine::Controls c;
    c.sound = k.sound;
    c.source = k.source;
    c.shape = k.shape;
    c.repeat = true;
    c.rate = 2;
    c.tempo = 300.0f;

    const int total = static_cast<int> (k.rate * (k.gaps ? 3.0 : 0.9));
    const auto gapCycle = static_cast<std::size_t> (k.rate * 0.9);
    std::vector<float> inL, inR, outL, outR, outL2, outR2;
    int runs = 0;
    bool punched = false;
    for (int at = 0; at < total; ++runs)
    {
        if (runs > 0)
            event (random, c, k.hostile, frames, staged, stagedBaseline);
        const int n = std::min (runLength (random), total - at);
        inL.resize (static_cast<std::size_t> (n));
        inR.resize (inL.size());
        for (int i = 0; i < n; ++i)
        {
            const auto s = static_cast<std::size_t> (at + i);
            auto& l = inL[static_cast<std::size_t> (i)];
            auto& r = inR[static_cast<std::size_t> (i)];
            l = left[s % left.size()];
            // The engine comes to rest in a gap, and leaves it in the middle
            // of a chunk when the next note starts.
            const bool gap = k.gaps && s % gapCycle > gapCycle / 3;
            if (gap)
                l = 0.0f;
            if (k.hostile && random() % 4000 == 0)
                l = (random() % 2 == 0) ? NAN : -INFINITY;
            r = k.stereo && ! gap ? right[s % right.size()] : l;
            if (k.hostile && k.stereo && random() % 4000 == 0)
                r = 1e30f;
        }

        // The staged engines: a stereo pair into separate outputs, or a mono
        // guitar handed over as one channel twice, worked in place.
        outL = inL;
        outR = inR;
        outL2 = inL;
        outR2 = inR;
        if (k.stereo)
        {
            staged.processBlock (inL.data(), inR.data(), outL.data(), outR.data(), n, c);
            stagedBaseline.processBlock (outL2.data(), outR2.data(), outL2.data(), outR2.data(), n, c);
        }
        else
        {
            staged.processBlock (inL.data(), inL.data(), outL.data(), outR.data(), n, c);
            stagedBaseline.processBlock (outL2.data(), outL2.data(), outL2.data(), nullptr, n, c);
        }

        for (int i = 0; i < n; ++i)
        {
            const auto u = static_cast<std::size_t> (i);
            const auto ref = frames.process ({ inL[u], inR[u] }, c);
            const bool same = sameBits (ref[0], outL[u]) && sameBits (ref[1], outR[u]) && sameBits (ref[0], outL2[u])
                              && (! k.stereo || sameBits (ref[1], outR2[u]));
            if (! same)
            {
                ADD_FAILURE() << "run " << runs << " (" << n << " frames) frame " << i << " at " << at + i
                              << ": process " << ref[0] << ", " << ref[1] << " staged " << outL[u] << ", "
                              << outR[u] << " staged baseline " << outL2[u] << ", " << outR2[u];
                return;
            }
        }
        for (const auto* e : { &staged, &stagedBaseline })
        {
            const bool same = sameBits (frames.envelopeLevel.load(), e->envelopeLevel.load())
                              && sameBits (frames.capturedMs.load(), e->capturedMs.load())
                              && frames.punchCount.load() == e->punchCount.load()
                              && frames.bodyReady.load() == e->bodyReady.load()
                              && frames.capturing.load() == e->capturing.load();
            if (! same)
            {
                ADD_FAILURE() << "run " << runs << ": the published status differs";
                return;
            }
        }
        at += n;
        punched = punched || frames.punchCount.load() > 0;
    }
    EXPECT_TRUE (punched) << "the case fired no punch";
    if (k.gaps)
        EXPECT_GT (inside (staged).output.stillChunks + inside (stagedBaseline).output.stillChunks, 0) << "the staged path never came to rest";
}

TEST (BlockEquivalence, EveryVoiceSourceAndShapeAtEveryRate)
{
    const double rates[] = { 8000.0, 44100.0, 48000.0, 96000.0, 384000.0 };
    for (int r = 0; r < 5; ++r)
        for (int sound : { 0, 1, 2, 3, 4, 5, 99 })
            for (int source = 0; source < 2; ++source)
            {
                const int shape = (sound + source + r) % 6;
                runBlockCase ({ rates[r], sound, source, shape == 5 ? 9 : shape, (sound + source + r) % 2 == 0, false });
            }
}

TEST (BlockEquivalence, HostileInputAndSettings)
{
    for (double rate : { 8000.0, 48000.0, 192000.0 })
        for (int sound : { 0, 1, 2, 3, 4, 5, 99 })
            for (int source = 0; source < 2; ++source)
                runBlockCase ({ rate, sound, source, (sound + source) % 5, (sound + source) % 2 == 1, true });
}

// Silence between the notes: the staged path's output stage copies a chunk
// whose frames would all repeat the first, which needs the voice at rest on a
// still input. With denormals flushed (as in the plug-in) the filters and the
// blocker decay to exact zeros in the gaps; without, they mostly do not.
TEST (BlockEquivalence, RestOnSilenceBetweenNotes)
{
    for (const bool flush : { true, false })
        for (double rate : { 8000.0, 48000.0 })
            for (int sound : { 0, 1, 2, 3, 4, 5 })
                for (int source = 0; source < 2; ++source)
                    runBlockCase ({ rate, sound, source, (sound + source) % 5, (sound + source) % 2 == 0,
                                    sound % 2 == 1, true, flush });
}

} // namespace
