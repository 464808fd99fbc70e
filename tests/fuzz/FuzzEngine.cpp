// Fuzz target: the engine alone, fed arbitrary control snapshots (every field,
// any float bit pattern, NaN and infinities included) and arbitrary samples.
//
// Whatever it is given, every output sample is finite and within [-1, 1], and
// the published status stays sane: envelopeLevel finite and within 0..1,
// capturedMs finite and not negative. A second engine takes the same frames
// through the staged processBlock, in runs split where the requests come, and
// must give the very same bits and status.
//
// Input layout, read front to back (FuzzedDataProvider, so any byte string is
// a valid input):
//   sample-rate choice, then segments of
//   { which control fields change and their new bit patterns, frame count,
//     how the input samples are made, the samples }.
#include "Engine.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using quorvel::Engine;

float anyFloat (FuzzedDataProvider& in)
{
    // Mostly a raw bit pattern (NaN, infinities, denormals, huge values), now
    // and then one of the values that sit on the engine's edges.
    static constexpr float edges[] = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 8.0f, 16.0f, 30.0f, 300.0f, 0.95f, 1e-30f, 1e30f, 3.4e38f,
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
        700.0f, 5000.0f, -5000.0f,
    };
    if (in.ConsumeBool())
        return edges[in.ConsumeIntegralInRange<std::size_t> (0, std::size(edges) - 1)];
    const auto bits = in.ConsumeIntegral<std::uint32_t>();
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

int anyInt (FuzzedDataProvider& in)
{
    if (in.ConsumeBool())
        return in.ConsumeIntegralInRange<int> (-1, 6);
    return in.ConsumeIntegral<int>();
}

void mutateControls (FuzzedDataProvider& in, Engine::Controls& c)
{
    float* floats[] = { &c.x,         &c.y,         &c.inputGain, &c.threshold, &c.sensitivity, &c.retrigger,
                        &c.memory,    &c.attack,    &c.hold,      &c.decay,     &c.resonance,   &c.sweep,
                        &c.drive,     &c.mix,       &c.output,    &c.tempo };
    int* ints[] = { &c.triggerMode, &c.sound, &c.shape, &c.source, &c.rate };

    // A 32-bit mask says which of the 24 fields change in this segment.
    const auto mask = in.ConsumeIntegral<std::uint32_t>();
    for (std::size_t i = 0; i < std::size (floats); ++i)
        if ((mask >> i) & 1u)
            *floats[i] = anyFloat (in);
    for (std::size_t i = 0; i < std::size (ints); ++i)
        if ((mask >> (16 + i)) & 1u)
            *ints[i] = anyInt (in);
    if ((mask >> 21) & 1u)
        c.touch = in.ConsumeBool();
    if ((mask >> 22) & 1u)
        c.repeat = in.ConsumeBool();
    if ((mask >> 23) & 1u)
        c.detector = anyInt (in);
}

void dump (const Engine::Controls& c)
{
    std::fprintf (stderr,
                  "controls: x %.9g y %.9g inputGain %.9g threshold %.9g sensitivity %.9g retrigger %.9g memory %.9g "
                  "attack %.9g hold %.9g decay %.9g resonance %.9g sweep %.9g drive %.9g mix %.9g output %.9g "
                  "triggerMode %d sound %d shape %d source %d rate %d touch %d repeat %d tempo %.9g detector %d\n",
                  (double) c.x, (double) c.y, (double) c.inputGain, (double) c.threshold, (double) c.sensitivity,
                  (double) c.retrigger, (double) c.memory, (double) c.attack, (double) c.hold, (double) c.decay,
                  (double) c.resonance, (double) c.sweep, (double) c.drive, (double) c.mix, (double) c.output,
                  c.triggerMode, c.sound, c.shape, c.source, c.rate, (int) c.touch, (int) c.repeat, (double) c.tempo,
                  c.detector);
}

void checkStatus (const Engine& e, const Engine::Controls& c)
{
    if (! (std::isfinite (e.envelopeLevel.load()) && std::isfinite (e.capturedMs.load())
           && e.envelopeLevel.load() >= 0.0f && e.envelopeLevel.load() <= 1.0f && e.capturedMs.load() >= 0.0f))
        dump (c);
    const float level = e.envelopeLevel.load();
    const float ms = e.capturedMs.load();
    FUZZ_CHECK (std::isfinite (level) && level >= 0.0f && level <= 1.0f, "envelopeLevel %.9g", (double) level);
    FUZZ_CHECK (std::isfinite (ms) && ms >= 0.0f, "capturedMs %.9g", (double) ms);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in (data, size);

    // Every input gets a freshly prepared engine, so each run stands alone.
    static Engine engine, staged;
    static constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 8000.0, 22050.0, 192000.0, 384000.0 };
    const auto rateChoice = in.ConsumeIntegralInRange<int> (0, 7);
    const double rate = rateChoice < 7 ? rates[rateChoice] : in.ConsumeFloatingPointInRange<double> (1.0, 400000.0);
    engine.prepare (rate);
    staged.prepare (rate);

    // The staged engine's input and the per-frame engine's output of the
    // current run, kept until the run is handed over.
    static std::vector<float> inL, inR, outL, outR, wantL, wantR;
    int runStart = 0;
    const auto sameBits = [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    const auto flush = [&] (int end, const Engine::Controls& k) {
        const int n = end - runStart;
        if (n <= 0)
            return;
        const auto at = static_cast<std::size_t> (runStart);
        staged.processBlock (&inL[at], &inR[at], &outL[at], &outR[at], n, k);
        for (std::size_t i = at; i < at + static_cast<std::size_t> (n); ++i)
            FUZZ_CHECK (sameBits (outL[i], wantL[i]) && sameBits (outR[i], wantR[i]),
                        "staged %g, %g but per frame %g, %g at frame %d of the segment", (double) outL[i],
                        (double) outR[i], (double) wantL[i], (double) wantR[i], (int) i);
        FUZZ_CHECK (sameBits (staged.envelopeLevel.load(), engine.envelopeLevel.load())
                        && sameBits (staged.capturedMs.load(), engine.capturedMs.load())
                        && staged.punchCount.load() == engine.punchCount.load()
                        && staged.bodyReady.load() == engine.bodyReady.load()
                        && staged.capturing.load() == engine.capturing.load(),
                    "the staged engine's status differs after a run of %d frames", n);
        runStart = end;
    };

    Engine::Controls c;
    // A budget of frames keeps every input quick, whatever it asks for.
    int budget = 1 << 14;
    while (in.remaining_bytes() > 0 && budget > 0)
    {
        mutateControls (in, c);
        const int frames = std::min (budget, in.ConsumeIntegralInRange<int> (1, 4096));
        budget -= frames;
        for (auto* v : { &inL, &inR, &outL, &outR, &wantL, &wantR })
            v->assign (static_cast<std::size_t> (frames), 0.0f);
        runStart = 0;

        // How this segment's samples are made: raw floats from the input (any
        // bit pattern), or a loud repeating burst that the detector takes for
        // picks, scaled by a raw float.
        const bool raw = in.ConsumeBool();
        const float scale = anyFloat (in);
        const int period = in.ConsumeIntegralInRange<int> (2, 4000);
        for (int i = 0; i < frames; ++i)
        {
            Engine::Frame input {};
            if (raw && in.remaining_bytes() >= 8)
            {
                input[0] = anyFloat (in);
                input[1] = in.ConsumeBool() ? input[0] : anyFloat (in);
            }
            else
            {
                const int phase = i % period;
                const float burst = phase < period / 4 ? ((phase & 1) != 0 ? 0.9f : -0.7f) * (1.0f - float (phase) / float (period)) : 0.0f;
                input[0] = burst * scale;
                input[1] = -burst * scale;
            }
            // The processor posts these between frames; so may the fuzzer.
            if (in.remaining_bytes() > 0 && (i & 255) == 0)
            {
                const auto request = in.ConsumeIntegral<std::uint8_t>();
                if (request >= 0xFD)
                    flush (i, c); // a request ends the staged engine's run
                for (auto* e : { &engine, &staged })
                    switch (request)
                    {
                        case 0xFD: e->requestPunch(); break;
                        case 0xFE: e->reset(); break;
                        case 0xFF: e->panic(); break;
                        default: break;
                    }
            }

            const auto out = engine.process (input, c);
            const auto u = static_cast<std::size_t> (i);
            inL[u] = input[0];
            inR[u] = input[1];
            wantL[u] = out[0];
            wantR[u] = out[1];
            if (! (std::isfinite (out[0]) && std::isfinite (out[1]) && std::abs (out[0]) <= 1.0f && std::abs (out[1]) <= 1.0f))
                dump (c);
            for (int ch = 0; ch < 2; ++ch)
                FUZZ_CHECK (std::isfinite (out[ch]) && std::abs (out[ch]) <= 1.0f,
                            "output %g on channel %d, frame %d", (double) out[ch], ch, i);
            checkStatus (engine, c);
        }
        flush (frames, c);
    }
    checkStatus (engine, c);
    return 0;
}
