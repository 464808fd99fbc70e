// Cost of the engine per stereo frame: the per-frame Engine::process (a run of
// one frame, so the stages' work per run is not shared) beside the staged
// Engine::processBlock, fed 64-frame runs as the block loop of a host with
// 64-frame blocks feeds it, in one binary.
//
// Cases, each measured both ways side by side:
// - "Firing": a plucked note with the envelope re-fired every 250 ms, for every
//   voice and source, mono (a guitar reaches the engine doubled) and stereo;
// - "AtRest": the same note, picks only capture (pads-only mode): no envelope;
// - "Silence": nothing but zeros with the default settings, as between songs;
// - "Take": real playing, the guitar sequences in ../shared/audio with the
//   default settings and every voice (the picks fire the punch).
//
// Prints the time per stereo frame ("per_frame", e.g. 135n = 135 ns), and at
// the end the staged path's time as a share of the per-frame path's for each
// case, from the best of the repetitions. Denormals are flushed, as the
// plug-in's block loop does.
//
// "Floor/ChainedLibraryCalls" times nothing of ours: the four library calls a
// firing Resonant Punch frame makes one after another (the Slam curve's powf,
// the sweep's exp2f, the filter's tan and the saturator's tanhf), each feeding
// the next as they do in the per-frame engine.
#include "Engine.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <xmmintrin.h>
#include <pmmintrin.h>

using quorvel::Engine;

namespace
{
constexpr double rate = 48000.0;
constexpr int run = 64; // frames per staged call, as between two host blocks
const char* soundNames[] = { "ResonantPunch", "RubberBass", "TalkingKnuckle", "RingZap", "BrokenCircuit", "TapeDive" };
const char* sourceNames[] = { "LastHit", "Live" };

// The first channel of a 16- or 24-bit PCM or 32-bit float WAV file; empty if
// the file cannot be read.
std::vector<float> readWav (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    const auto u16 = [&] (std::size_t at) { return static_cast<unsigned> (static_cast<unsigned char> (bytes[at]) | static_cast<unsigned char> (bytes[at + 1]) << 8); };
    const auto u32 = [&] (std::size_t at) { return u16 (at) | u16 (at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return {};
    unsigned format = 0, channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::size_t size = u32 (at + 4), body = at + 8;
        if (body + size > bytes.size())
            break;
        if (std::memcmp (&bytes[at], "fmt ", 4) == 0 && size >= 16)
        {
            format = u16 (body);
            channels = u16 (body + 2);
            bits = u16 (body + 14);
            if (format == 0xFFFE && size >= 26)
                format = u16 (body + 24);
        }
        else if (std::memcmp (&bytes[at], "data", 4) == 0 && channels > 0)
        {
            const std::size_t step = channels * bits / 8;
            std::vector<float> samples;
            for (std::size_t p = body; p + step <= body + size; p += step)
            {
                if (format == 1 && bits == 16)
                    samples.push_back (static_cast<float> (static_cast<int16_t> (u16 (p))) / 32768.0f);
                else if (format == 1 && bits == 24)
                    samples.push_back (static_cast<float> (static_cast<int32_t> ((u16 (p) | static_cast<unsigned> (static_cast<unsigned char> (bytes[p + 2])) << 16) << 8) >> 8) / 8388608.0f);
                else if (format == 3 && bits == 32)
                {
                    float f;
                    std::memcpy (&f, &bytes[p], 4);
                    samples.push_back (f);
                }
                else
                    return {};
            }
            return samples;
        }
        at = body + size + (size & 1);
    }
    return {};
}

struct Input
{
    std::vector<float> left, right;
};

Input plucks (bool stereo)
{
    // Two seconds of a plucked note every second, so picks keep coming.
    Input in { quorvel::test::pluckedNote (rate, 146.8, 1.0, 0.5f, 0.0, 0.3), {} };
    in.right = stereo ? quorvel::test::pluckedNote (rate, 220.0, 1.0, 0.4f, 0.0, 0.25) : in.left;
    return in;
}

struct Case
{
    Input input;
    Engine::Controls controls;
    bool refire; // re-fire every 250 ms
};

// Runs the case through one engine in 64-frame runs, staged or frame by frame.
void frames (benchmark::State& state, const Case& k, bool staged)
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero
    const auto& in = k.input;
    const std::size_t length = in.left.size() / run * run;
    Engine engine;
    engine.prepare (rate);
    // Warm up: a body is captured and the smoothers settle.
    for (std::size_t i = 0; i < std::min<std::size_t> (length, 96000); ++i)
        engine.process ({ in.left[i], in.right[i] }, k.controls);

    const std::size_t refire = static_cast<std::size_t> (rate * 0.25);
    constexpr std::size_t perIteration = 4800;
    std::vector<float> outL (run), outR (run);
    std::size_t position = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (std::size_t done = 0; done < perIteration; done += run, position = (position + run) % length)
        {
            if (k.refire && position % refire < run)
                engine.requestPunch();
            const float* l = &in.left[position];
            const float* r = &in.right[position];
            if (staged)
                engine.processBlock (l, r, outL.data(), outR.data(), run, k.controls);
            else
                for (int i = 0; i < run; ++i)
                {
                    const auto out = engine.process ({ l[i], r[i] }, k.controls);
                    outL[static_cast<std::size_t> (i)] = out[0];
                    outR[static_cast<std::size_t> (i)] = out[1];
                }
            sink += outL[0] + outR[run - 1];
        }
    }
    benchmark::DoNotOptimize (sink);

    const double count = static_cast<double> (state.iterations()) * perIteration;
    state.SetItemsProcessed (static_cast<int64_t> (count));
    state.counters["per_frame"] = benchmark::Counter (count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    const double count = static_cast<double> (state.iterations()) * block;
    state.counters["per_frame"] = benchmark::Counter (count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Keeps the best time per frame of each benchmark for the closing table.
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
        {
            const auto counter = r.counters.find ("per_frame");
            if (counter != r.counters.end() && r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
                best[r.run_name.function_name] = counter->second.value;
        }
        ConsoleReporter::ReportRuns (runs);
    }
    std::map<std::string, double> best;
};

std::vector<std::string> caseNames;
std::vector<Case> cases;

void add (const std::string& name, Case k)
{
    caseNames.push_back (name);
    cases.push_back (std::move (k));
}
} // namespace

int main (int argc, char** argv)
{
    for (int stereo = 0; stereo < 2; ++stereo)
        for (int firing = 1; firing >= 0; --firing)
            for (int source = 0; source < 2; ++source)
                for (int sound = 0; sound < 6; ++sound)
                {
                    Case k { plucks (stereo == 1), {}, firing == 1 };
                    k.controls.sound = sound;
                    k.controls.source = source;
                    k.controls.triggerMode = firing ? Engine::pickAndPad : Engine::padsOnly;
                    add (std::string (stereo ? "Stereo/" : "Mono/") + (firing ? "Firing/" : "AtRest/")
                             + sourceNames[source] + "/" + soundNames[sound],
                         k);
                }

    // Silence, as between songs: the envelope idle, no body, the voice at rest.
    for (int sound = 0; sound < 6; ++sound)
    {
        Case k { { std::vector<float> (96000, 0.0f), std::vector<float> (96000, 0.0f) }, {}, false };
        k.controls.sound = sound;
        add (std::string ("Silence/") + soundNames[sound], k);
    }

    for (const char* take : { "seq_steel_mixed_120bpm", "seq_palmmute_16ths_120bpm" })
    {
        const auto audio = readWav (std::string (QUORVEL_AUDIO_DIR) + "/" + take + ".wav");
        if (audio.size() < 96000)
        {
            std::fprintf (stderr, "engine_bench: no take %s in %s; its cases are left out\n", take, QUORVEL_AUDIO_DIR);
            continue;
        }
        for (int sound = 0; sound < 6; ++sound)
        {
            Case k { { audio, audio }, {}, false };
            k.controls.sound = sound;
            add (std::string ("Take/") + take + "/" + soundNames[sound], k);
        }
    }

    // Side by side: each case's two paths one after the other, repeated.
    const auto least = [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); };
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (const bool staged : { false, true })
            benchmark::RegisterBenchmark (("Engine/" + caseNames[i] + (staged ? "/Staged" : "/PerFrame")).c_str(),
                                          [i, staged] (benchmark::State& s) { frames (s, cases[i], staged); })
                ->Unit (benchmark::kMillisecond)
                ->MinTime (0.2)
                ->Repetitions (3)
                ->ComputeStatistics ("min", least)
                ->ReportAggregatesOnly (true);
    benchmark::RegisterBenchmark ("Floor/ChainedLibraryCalls", chainedLibraryCalls)->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\nStaged path beside the per-frame path (best of the repetitions):\n");
    for (const auto& name : caseNames)
    {
        const auto a = reporter.best.find ("Engine/" + name + "/PerFrame");
        const auto b = reporter.best.find ("Engine/" + name + "/Staged");
        if (a == reporter.best.end() || b == reporter.best.end())
            continue;
        std::printf ("  %-52s per frame %7.1f ns, staged %7.1f ns, ratio %.3f\n", name.c_str(), a->second * 1e9,
                     b->second * 1e9, b->second / a->second);
    }
    benchmark::Shutdown();
    return 0;
}
