// Offline rendering speed: a 60 s stereo 48 kHz recording through
// quorvel-render's rendering (reading, host-sized blocks, writing a 24-bit
// WAV, the 2.2 s tail), beside the processor alone on the same audio already
// in memory in the same blocks.
//
// Prints seconds of audio rendered per second of wall time for both, and the
// renderer's own share: file reading and writing and its block bookkeeping.
// The renderer's reader beside the framework's, for each input format. Then
// a MIDI file of 100k controller events on one tick and 100k tempo
// changes, read and rendered: the time grows with the events, not their
// square.
#include "InputFile.h"
#include "PluginProcessor.h"
#include "Render.h"
#include "Signals.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 60;
// Used by the render job and by the processor alone. The two times can be subtracted only while
// their blocks are equal.
constexpr int block = 256;

// Plucked notes on both channels, a new pick every half second.
juce::AudioBuffer<float> recording()
{
    const auto note = quorvel::test::pluckedNote (rate, 146.8, 0.5, 0.5f, 0.0, 0.2);
    const auto other = quorvel::test::pluckedNote (rate, 220.0, 0.5, 0.4f, 0.0, 0.15);
    juce::AudioBuffer<float> audio (2, static_cast<int> (rate) * seconds);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // Wraps at the length of the first note but also indexes the second, so the two notes must
        // be equally long; change their durations together.
        const auto n = static_cast<std::size_t> (i) % note.size();
        audio.setSample (0, i, note[n]);
        audio.setSample (1, i, other[n]);
    }
    return audio;
}

// The writer owns the stream and completes the file when it is destroyed. That happens on return,
// so the caller gets a finished WAV.
juce::File writeRecording (const juce::File& folder)
{
    const auto file = folder.getChildFile ("guitar.wav");
    const auto audio = recording();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// The recording plus the tail, 62.2 s. processorAlone adds the same 2.2 s to its buffer, so a
// change here has to be made there too.
double secondsOfAudio() { return seconds + 2.2; }

void report (benchmark::State& state)
{
    // kIsRate divides by the elapsed time: five iterations cover 311 s of audio, and if they take
    // 2 s the counter shows 155.5.
    state.counters["audio_s_per_s"] =
        benchmark::Counter (secondsOfAudio() * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

// The best of all runs of each: other work on the machine only ever adds time.
double renderSeconds = 1e9, processorSeconds = 1e9;

// Writes the input once, outside the timed loop, then renders it anew in each iteration. The best
// time goes to renderSeconds, which main compares with processorSeconds.
void renderFile (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    // Used for its unique name, which becomes a folder in the next line. The folder has files in
    // it by the end, hence the recursive delete.
    const juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    quorvel::render::Job job;
    job.input = writeRecording (folder.getFile());
    job.output = folder.getFile().getChildFile ("punched.wav");
    job.block = block;

    for (auto _ : state)
    {
        // Built before the clock is read, so constructing the processor is not part of
        // renderSeconds, though it is part of the time the benchmark itself reports.
        QuorvelProcessor processor;
        quorvel::render::Summary summary;
        const auto started = std::chrono::steady_clock::now();
        const auto error = quorvel::render::render (processor, job, summary);
        renderSeconds = std::min (renderSeconds, std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
    }
    report (state);
    folder.getFile().deleteRecursively();
}

// The lower bound for renderFile: the same audio, tail and block size, but no files. Setting up
// the buffer and the processor stays outside the measured span.
void processorAlone (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const auto source = recording();
    const int tail = static_cast<int> (rate * 2.2);
    juce::AudioBuffer<float> audio (2, source.getNumSamples() + tail);

    for (auto _ : state)
    {
        // processBlock works in place, so the previous iteration left its output here. The source
        // is copied back and the tail becomes silence again.
        audio.clear();
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, source, ch, 0, source.getNumSamples());
        QuorvelProcessor processor;
        processor.prepareToPlay (rate, block);
        juce::MidiBuffer midi;
        const auto started = std::chrono::steady_clock::now();
        for (int start = 0; start < audio.getNumSamples(); start += block)
        {
            // A view into the audio's own memory, without a copy. The 2,985,600 frames make 11,662
            // blocks of 256 and a last one of 128, which the min provides for.
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start,
                                           std::min (block, audio.getNumSamples() - start));
            processor.processBlock (view, midi);
        }
        processorSeconds = std::min (processorSeconds, std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }
    report (state);
}

// A MIDI file of `events` controller changes on one tick and as many tempo
// changes spread over the first second.
juce::File writeCrowdedMidi (const juce::File& folder, int events)
{
    juce::MidiMessageSequence track;
    for (int i = 0; i < events; ++i)
    {
        // The remainder keeps the controller value in MIDI's range of 0 to 127.
        auto cc = juce::MidiMessage::controllerEvent (1, 74, i % 128);
        // With 960 ticks per quarter note this is one quarter into the file, the same tick for
        // every controller event.
        cc.setTimeStamp (960.0);
        track.addEvent (cc);
        // Microseconds per quarter note, 400000 to 400999, so the tempo stays close to 150 beats
        // per minute while neighbouring events differ.
        auto tempo = juce::MidiMessage::tempoMetaEvent (400000 + i % 1000);
        // 1920 ticks are two quarters, about 0.8 s at this tempo. With 100,000 events, each of
        // these ticks gets 52 or 53 tempo changes.
        tempo.setTimeStamp (static_cast<double> (i % 1920));
        track.addEvent (tempo);
    }
    track.sort();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    const auto midi = folder.getChildFile ("crowded.mid");
    // Being a local, the stream is flushed and closed on return, before the caller reads the file.
    juce::FileOutputStream out (midi);
    file.writeTo (out);
    return midi;
}

void crowdedMidi (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto audio = folder.getFile().getChildFile ("short.wav");
    {
        // One second of silence keeps the audio work small, so the time spent on the events stands
        // out.
        juce::AudioBuffer<float> silence (1, static_cast<int> (rate));
        silence.clear();
        // The enclosing braces destroy the writer, and so complete the file, before the render job
        // opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (audio), rate, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }
    quorvel::render::Job job;
    job.input = audio;
    job.output = folder.getFile().getChildFile ("out.wav");
    job.midi = writeCrowdedMidi (folder.getFile(), static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        QuorvelProcessor processor;
        quorvel::render::Summary summary;
        const auto error = quorvel::render::render (processor, job, summary);
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
    }
    // Each count writes one controller and one tempo event, hence the 2. If the time grows in step
    // with the events, this rate stays about level between 10,000 and 100,000; if it grew with
    // their square, the rate would fall to a tenth.
    state.counters["events_per_s"] = benchmark::Counter (2.0 * static_cast<double> (state.range (0)) * static_cast<double> (state.iterations()),
                                                         benchmark::Counter::kIsRate);
    folder.getFile().deleteRecursively();
}

// Reading the 60 s recording to its end in the renderer's chunks, through
// the renderer's reader and through the framework's, for each input format
// (0 WAV, 1 AIFF, 2 FLAC, 3 Ogg Vorbis). The best run of each is kept for
// the ratio printed at the end.
double readSeconds[4][2] = { { 1e9, 1e9 }, { 1e9, 1e9 }, { 1e9, 1e9 }, { 1e9, 1e9 } };
// Indexed by the same format number as readSeconds and the switch in encodedRecording; a new
// format has to be added to all three and to the loop in main.
const char* const formatNames[] = { "24-bit WAV", "24-bit AIFF", "24-bit FLAC", "Ogg Vorbis" };

// Encodes the same recording for each format, so the reading times can be compared. Format 0 takes
// the default branch.
juce::File encodedRecording (const juce::File& folder, int format)
{
    const auto audio = recording();
    std::unique_ptr<juce::AudioFormat> f;
    const char* name = "guitar.wav";
    int quality = 0;
    switch (format)
    {
        case 1: f = std::make_unique<juce::AiffAudioFormat>(); name = "guitar.aiff"; break;
        case 2: f = std::make_unique<juce::FlacAudioFormat>(); name = "guitar.flac"; quality = 5; break;
        case 3: f = std::make_unique<juce::OggVorbisAudioFormat>(); name = "guitar.ogg"; quality = 4; break;
        default: f = std::make_unique<juce::WavAudioFormat>(); break;
    }
    const auto file = folder.getChildFile (name);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        f->createWriterFor (new juce::FileOutputStream (file), rate, 2, format == 3 ? 16 : 24, {}, quality));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// The second argument picks the reader, 1 for the framework's. Encoding happens before the loop
// and is not timed.
void readInput (benchmark::State& state)
{
    const auto format = static_cast<int> (state.range (0));
    const bool framework = state.range (1) != 0;
    const juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto file = encodedRecording (folder.getFile(), format);
    constexpr int chunk = 32768;
    juce::AudioBuffer<float> buffer (2, chunk);
    float sink = 0.0f;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        juce::int64 at = 0;
        if (framework)
        {
            // Setting up and opening are timed here, as opening is on the renderer's side.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            // The last pass asks for more than is left: 2,880,000 frames are 87 full chunks and
            // 29,184 frames. The framework's reader fills the rest with silence.
            for (; at < reader->lengthInSamples; at += chunk)
            {
                reader->read (&buffer, 0, chunk, at, true, true);
                sink += buffer.getSample (0, 7);
            }
        }
        else
        {
            quorvel::render::InputFile input;
            input.open (file);
            // A read that returns less than a full chunk ends the loop, so the length need not be
            // known beforehand.
            for (int got = chunk; got == chunk; at += got)
            {
                got = input.read (buffer, at, chunk);
                // Taking one sample per chunk into sink, which is handed to DoNotOptimize below,
                // keeps the decoded audio in use.
                sink += buffer.getSample (0, 7);
            }
        }
        readSeconds[format][framework ? 1 : 0] =
            std::min (readSeconds[format][framework ? 1 : 0], std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }
    benchmark::DoNotOptimize (sink);
    state.SetLabel (std::string (formatNames[format]) + (framework ? ", the framework's reader" : ", the renderer's reader"));
    folder.getFile().deleteRecursively();
}

// Eight runs, each format with both readers. Wall time is used because waiting for the disk does
// not show up in processor time.
BENCHMARK (readInput)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (processorAlone)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (renderFile)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (crowdedMidi)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark left out by a command-line filter keeps its starting value of 1e9; the
    // comparison is printed only when both have run. The share is relative to the processor alone:
    // 0.50 s against 0.40 s gives +25 %.
    if (renderSeconds < 1e9 && processorSeconds < 1e9)
        std::printf ("\n%.1f s of stereo audio at 48 kHz, best runs: processor alone %.3f s (%.0fx real time), "
                     "whole rendering %.3f s (%.0fx real time); the renderer's own share %+.1f %%\n",
                     secondsOfAudio(), processorSeconds, secondsOfAudio() / processorSeconds, renderSeconds,
                     secondsOfAudio() / renderSeconds, (renderSeconds - processorSeconds) / processorSeconds * 100.0);
    // The factor is the framework's time over the renderer's, so above 1 the renderer's reader is
    // the faster one.
    for (int f = 0; f < 4; ++f)
        if (readSeconds[f][0] < 1e9 && readSeconds[f][1] < 1e9)
            std::printf ("reading %.0f s of %s, best runs: the renderer's reader %.3f s, the framework's %.3f s (%.2fx)\n",
                         static_cast<double> (seconds), formatNames[f], readSeconds[f][0], readSeconds[f][1],
                         readSeconds[f][1] / readSeconds[f][0]);
    return 0;
}
