// What the standalone spends, on the message thread, to lose no sound: every
// half second it takes the processor's state and compares its text with the
// stored one (an unchanged sound stops there), and a changed sound costs one
// settings write, synced to the disk.
#include "PluginProcessor.h"
#include "SettingsFile.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
// The tick with nothing changed: the state block, its text, one comparison.
void StateCheckUnchanged (benchmark::State& state)
{
    QuorvelProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto stored = block.toBase64Encoding();
    for (auto _ : state)
    {
        juce::MemoryBlock now;
        processor.getStateInformation (now);
        const auto text = now.toBase64Encoding();
        benchmark::DoNotOptimize (text == stored);
    }
}
BENCHMARK (StateCheckUnchanged)->Unit (benchmark::kMicrosecond);

// A changed sound: the check, then the settings file written and synced.
void StateChangedAndWritten (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("quorvel-bench", "", false);
    folder.createDirectory();
    quorvel::standalone::SettingsFile settings (folder.getChildFile ("The Quorvel.settings"));
    settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\"/>");
    QuorvelProcessor processor;
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x > 0.9f ? 0.0f : x + 0.01f;
        processor.set (QuorvelProcessor::x, x);
        juce::MemoryBlock now;
        processor.getStateInformation (now);
        settings.setValue ("filterState", now.toBase64Encoding());
        benchmark::DoNotOptimize (settings.saveIfNeeded());
    }
    folder.deleteRecursively();
}
BENCHMARK (StateChangedAndWritten)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
