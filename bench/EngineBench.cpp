// Cost of Engine::process per stereo frame, for every voice and source, with
// an envelope re-fired every 250 ms on a plucked note, and at rest.
//
// Prints nanoseconds per frame and the real-time factor at 48 kHz (seconds of
// audio one core renders per second). Denormals are flushed, as the plug-in's
// block loop does.
#include "Engine.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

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

void engineFrames (benchmark::State& state, int sound, int source, bool firing)
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero

    // Two seconds of a plucked note every second, so picks keep coming.
    const auto note = quorvel::test::pluckedNote (rate, 146.8, 1.0, 0.5f, 0.0, 0.3);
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
        engine.process ({ note[i], note[i] }, c);

    float sink = 0.0f;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < block; ++i, ++position)
        {
            if (firing && position % refire == 0)
                engine.pendingTrigger = true;
            const float s = note[position % note.size()];
            const auto out = engine.process ({ s, s }, c);
            sink += out[0] + out[1];
        }
    }
    benchmark::DoNotOptimize (sink);

    const double frames = static_cast<double> (state.iterations()) * block;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["ns_per_frame"] = benchmark::Counter (frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime_48k"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

const bool registered = [] {
    for (int firing = 1; firing >= 0; --firing)
        for (int source = 0; source < 2; ++source)
            for (int sound = 0; sound < 6; ++sound)
            {
                const std::string name = std::string ("Engine/") + (firing ? "Firing/" : "AtRest/")
                                         + sourceNames[source] + "/" + soundNames[sound];
                benchmark::RegisterBenchmark (name.c_str(), engineFrames, sound, source, firing == 1)
                    ->Unit (benchmark::kMillisecond);
            }
    return true;
}();
} // namespace

BENCHMARK_MAIN();
