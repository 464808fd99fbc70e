// Cost of QuorvelProcessor::processBlock per frame beside the engine alone,
// at block sizes 32, 64, 256 and 1024, on a plucked note with a punch fired
// every 250 ms and one controller event per block, as a host would send.
//
// Prints nanoseconds per frame and the real-time factor at 48 kHz, then the
// processor's own share (snapshot, MIDI scan, meter, copying) per block size,
// from the best of five runs of each.
#include "PluginProcessor.h"
#include "Signals.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <xmmintrin.h>
#include <pmmintrin.h>

namespace
{
constexpr double rate = 48000.0;
const int blockSizes[] = { 32, 64, 256, 1024 };

std::vector<float> guitar()
{
    return quorvel::test::pluckedNote (rate, 146.8, 1.0, 0.5f, 0.0, 0.3);
}

void report (benchmark::State& state, int block)
{
    const double frames = static_cast<double> (state.iterations()) * block;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["ns_per_frame"] = benchmark::Counter (frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime_48k"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

// The engine alone, fed the same way the block loop feeds it: the frames
// between two events as one run.
void engineBlocks (benchmark::State& state, int block)
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero, as processBlock does
    const auto note = guitar();
    QuorvelProcessor settings; // the same default controls the processor would build
    const auto controls = settings.controls();
    quorvel::Engine engine;
    engine.prepare (rate);
    const auto refire = static_cast<std::size_t> (rate * 0.25);
    std::vector<float> left (static_cast<std::size_t> (block)), right (static_cast<std::size_t> (block));
    std::size_t position = 0;

    for (auto _ : state)
    {
        if (position % refire < static_cast<std::size_t> (block))
            engine.requestPunch();
        for (int i = 0; i < block; ++i)
            left[static_cast<std::size_t> (i)] = right[static_cast<std::size_t> (i)]
                = note[(position + static_cast<std::size_t> (i)) % note.size()];
        // Two runs, split where the processor's controller event falls.
        engine.processBlock (left.data(), right.data(), left.data(), right.data(), block / 2, controls);
        engine.processBlock (left.data() + block / 2, right.data() + block / 2, left.data() + block / 2,
                             right.data() + block / 2, block - block / 2, controls);
        position += static_cast<std::size_t> (block);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    report (state, block);
}

void processorBlocks (benchmark::State& state, int block)
{
    const auto note = guitar();
    QuorvelProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    const auto refire = static_cast<std::size_t> (rate * 0.25);
    std::size_t position = 0;
    int value = 0;

    for (auto _ : state)
    {
        if (position % refire < static_cast<std::size_t> (block))
            processor.requests.fetch_or (QuorvelProcessor::punchNow);
        for (int i = 0; i < block; ++i)
        {
            const float s = note[(position + static_cast<std::size_t> (i)) % note.size()];
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, value), block / 2);
        value = (value + 1) & 127;
        processor.processBlock (buffer, midi);
        position += static_cast<std::size_t> (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state, block);
}

// Keeps each run's ns per frame for the closing comparison.
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const auto counter = run.counters.find ("ns_per_frame");
            if (counter != run.counters.end() && run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                nsPerFrame[run.run_name.function_name] = counter->second.value;
        }
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> nsPerFrame;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    for (const int block : blockSizes)
    {
        // The best of several runs: other work on the machine only ever adds time.
        const auto best = [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); };
        benchmark::RegisterBenchmark (("Engine/Block:" + std::to_string (block)).c_str(), engineBlocks, block)
            ->Repetitions (5)
            ->ComputeStatistics ("min", best);
        benchmark::RegisterBenchmark (("Processor/Block:" + std::to_string (block)).c_str(), processorBlocks, block)
            ->Repetitions (5)
            ->ComputeStatistics ("min", best);
    }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\nProcessor overhead beside the engine alone (snapshot, MIDI scan, meter, copying):\n");
    for (const int block : blockSizes)
    {
        const auto engine = reporter.nsPerFrame.find ("Engine/Block:" + std::to_string (block));
        const auto processor = reporter.nsPerFrame.find ("Processor/Block:" + std::to_string (block));
        if (engine == reporter.nsPerFrame.end() || processor == reporter.nsPerFrame.end())
            continue;
        std::printf ("  block %5d: engine %7.2f ns/frame, processor %7.2f ns/frame, overhead %+6.1f %%\n", block,
                     engine->second, processor->second, (processor->second / engine->second - 1.0) * 100.0);
    }
    benchmark::Shutdown();
    return 0;
}
