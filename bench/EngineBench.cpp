// Cost of Engine::process per stereo frame, for every voice and source, with
// an envelope re-fired every 250 ms on a plucked note, and at rest.
//
// Prints the time per stereo frame ("per_frame", e.g. 135n = 135 ns) and the
// real-time factor at 48 kHz ("realtime_x", seconds of audio one core renders
// per second). Denormals are flushed, as the plug-in's block loop does.
//
// "Floor/ChainedLibraryCalls" times nothing of ours: the four library calls a
// firing Resonant Punch frame makes one after another (the Slam curve's powf,
// the sweep's exp2f, the filter's tan and the saturator's tanhf), each feeding
// the next as they do in the engine. It shows how much of a frame is spent
// waiting on them.
#include "Engine.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

#include <cmath>

#include <string>
#include <vector>
#include <xmmintrin.h>
#include <pmmintrin.h>

using quorvel::Engine;

namespace
{
constexpr double rate = 48000.0;
const char* soundNames[] = { "ResonantPunch", "RubberBass", "TalkingKnuckle", "RingZap", "BrokenCircuit", "TapeDive" };
const char* sourceNames[] = { "LastHit", "Live" };

void report (benchmark::State& state, double frames)
{
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

void engineFrames (benchmark::State& state, int sound, int source, bool firing, bool stereo)
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero

    // Two seconds of a plucked note every second, so picks keep coming.
    const auto note = quorvel::test::pluckedNote (rate, 146.8, 1.0, 0.5f, 0.0, 0.3);
    const auto other = quorvel::test::pluckedNote (rate, 220.0, 1.0, 0.4f, 0.0, 0.25);
    Engine engine;
    engine.prepare (rate);
    Engine::Controls c;
    c.sound = sound;
    c.source = source;
    c.triggerMode = firing ? Engine::pickAndPad : Engine::padsOnly; // at rest picks only capture

    constexpr std::size_t block = 4800;
    const std::size_t refire = static_cast<std::size_t> (rate * 0.25);
    std::size_t position = 0;
    // Warm up: a body is captured and the smoothers settle.
    for (std::size_t i = 0; i < note.size(); ++i)
        engine.process ({ note[i], stereo ? other[i] : note[i] }, c);

    float sink = 0.0f;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < block; ++i, ++position)
        {
            if (firing && position % refire == 0)
                engine.pendingTrigger = true;
            const std::size_t n = position % note.size();
            const auto out = engine.process ({ note[n], stereo ? other[n] : note[n] }, c);
            sink += out[0] + out[1];
        }
    }
    benchmark::DoNotOptimize (sink);

    const double frames = static_cast<double> (state.iterations()) * block;
    report (state, frames);
}

void chainedLibraryCalls (benchmark::State& state)
{
    constexpr std::size_t block = 4800;
    double s1 = 0.0, s2 = 0.0;
    float t = 0.0f, sink = 0.0f;
    for (auto _ : state)
        for (std::size_t i = 0; i < block; ++i)
        {
            t += 1.0f / 48000.0f;
            float x = t * 4.0f;
            x -= static_cast<float> (static_cast<int> (x));
            const float env = std::pow (1.0f - x, 3.0f);
            const float cutoff = 900.0f * std::exp2 (env * 0.65f * 2.2f);
            const double g = std::tan (static_cast<double> (cutoff) * 3.141592653589793 / rate);
            const double a1 = 1.0 / (1.0 + g * (g + 1.24));
            const double band = (s1 + g * (0.3 - s2)) * a1;
            const double low = s2 + g * band;
            s1 = 2.0 * band - s1;
            s2 = 2.0 * low - s2;
            sink += std::tanh (static_cast<float> (low) * 4.6f) / 1.42f * env;
        }
    benchmark::DoNotOptimize (sink);
    report (state, static_cast<double> (state.iterations()) * block);
}

// A guitar is mono and reaches the engine doubled; a stereo source (two
// different signals) costs both channels their own voice.
const bool registered = [] {
    for (int stereo = 0; stereo < 2; ++stereo)
        for (int firing = 1; firing >= 0; --firing)
            for (int source = 0; source < 2; ++source)
                for (int sound = 0; sound < 6; ++sound)
                {
                    const std::string name = std::string ("Engine/") + (stereo ? "Stereo/" : "Mono/")
                                             + (firing ? "Firing/" : "AtRest/") + sourceNames[source] + "/"
                                             + soundNames[sound];
                    benchmark::RegisterBenchmark (name.c_str(), engineFrames, sound, source, firing == 1, stereo == 1)
                        ->Unit (benchmark::kMillisecond);
                }
    benchmark::RegisterBenchmark ("Floor/ChainedLibraryCalls", chainedLibraryCalls)->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace

BENCHMARK_MAIN();
