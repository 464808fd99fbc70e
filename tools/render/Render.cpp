#include "Render.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace quorvel::render
{

namespace
{
juce::String quoted (const juce::File& f)
{
    return "\"" + f.getFullPathName() + "\"";
}

// Opens the input, or says why it cannot be read.
juce::String openInput (const juce::File& file, juce::AudioFormatManager& formats,
                        std::unique_ptr<juce::AudioFormatReader>& reader)
{
    if (! file.exists())
        return "cannot read " + quoted (file) + ": no such file";
    if (file.isDirectory())
        return "cannot read " + quoted (file) + ": it is a folder";
    if (! juce::FileInputStream (file).openedOk())
        return "cannot read " + quoted (file) + ": permission denied or unreadable";
    reader.reset (formats.createReaderFor (file));
    if (reader == nullptr)
        return "cannot read " + quoted (file) + ": not a WAV, AIFF, FLAC or Ogg Vorbis file";
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return quoted (file) + " has " + juce::String (reader->numChannels)
               + " channels; only mono and stereo can be rendered";
    if (reader->lengthInSamples <= 0)
        return quoted (file) + " holds no audio";
    if (! (reader->sampleRate > 0.0) || ! std::isfinite (reader->sampleRate))
        return quoted (file) + " has no valid sample rate";
    return {};
}
} // namespace

juce::String readMidi (const juce::File& file, double sampleRate, std::vector<TimedEvent>& events)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return "cannot read MIDI file " + quoted (file) + (file.exists() ? "" : ": no such file");
    juce::MidiFile midiFile;
    // Only what the file holds: no note-offs are invented for notes left on.
    if (! midiFile.readFrom (stream, false))
        return "cannot read MIDI file " + quoted (file) + ": not a standard MIDI file";
    midiFile.convertTimestampTicksToSeconds();

    events.clear();
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        for (const auto* holder : *midiFile.getTrack (t))
        {
            const auto& m = holder->message;
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            const auto frame = static_cast<juce::int64> (std::llround (m.getTimeStamp() * sampleRate));
            events.push_back ({ std::max<juce::int64> (0, frame), m });
        }
    // Tracks are merged by time; within a frame, the file's order stays.
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    return {};
}

juce::String render (QuorvelProcessor& processor, const Job& job, Summary& summary)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (const auto error = openInput (job.input, formats, reader); error.isNotEmpty())
        return error;

    const double rate = reader->sampleRate;
    const int channels = static_cast<int> (reader->numChannels);
    const auto inputFrames = reader->lengthInSamples;
    const auto tailFrames =
        job.tail ? static_cast<juce::int64> (std::llround (processor.getTailLengthSeconds() * rate)) : 0;
    const auto total = inputFrames + tailFrames;

    // Punch frames, in order; two at one frame are one press.
    std::vector<juce::int64> punches;
    for (const auto seconds : job.punches)
    {
        const auto frame = static_cast<juce::int64> (std::llround (seconds * rate));
        if (frame >= total)
            return "--punch-at " + juce::String (seconds) + " s is past the end of the rendering ("
                   + juce::String (static_cast<double> (total) / rate, 3) + " s)";
        punches.push_back (frame);
    }
    std::sort (punches.begin(), punches.end());
    punches.erase (std::unique (punches.begin(), punches.end()), punches.end());

    std::vector<TimedEvent> events;
    if (job.midi != juce::File())
        if (const auto error = readMidi (job.midi, rate, events); error.isNotEmpty())
            return error;

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return "the processor refuses " + juce::String (channels) + " channels";
    processor.setRateAndBufferSizeDetails (rate, job.block);
    processor.prepareToPlay (rate, job.block);

    // Written beside the target and moved over it only at the very end.
    if (job.output.isDirectory())
        return "cannot write " + quoted (job.output) + ": it is a folder";
    if (! job.output.getParentDirectory().isDirectory())
        return "cannot write " + quoted (job.output) + ": no folder " + quoted (job.output.getParentDirectory());
    juce::TemporaryFile temporary (job.output, juce::TemporaryFile::useHiddenFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
            return "cannot write " + quoted (job.output) + ": " + stream->getStatus().getErrorMessage();
        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (channels),
                                           job.floatOutput ? 32 : 24, {}, 0));
        if (writer == nullptr)
            return "cannot write " + quoted (job.output) + " as WAV at " + juce::String (rate) + " Hz";
        stream.release(); // the writer owns it now
    }

    // The file is read and written in chunks of many blocks: the processor
    // still sees the host's block grid, while the reader and the writer see
    // few large requests. A chunk is a whole number of blocks, so its edges
    // fall on the grid and cut no block.
    const int chunkFrames = job.block * std::max (1, 32768 / job.block);
    juce::AudioBuffer<float> chunk (channels, chunkFrames);
    juce::MidiBuffer midi;
    std::size_t nextPunch = 0, nextEvent = 0;
    float peak = 0.0f;
    juce::int64 position = 0;
    int lastPercent = -1;

    int punchesSoFar = 0, counted = 0;

    while (position < total)
    {
        const auto chunkStart = position;
        const auto chunkEnd = std::min<juce::int64> (chunkStart + chunkFrames, total);
        const auto chunkLength = static_cast<int> (chunkEnd - chunkStart);
        chunk.clear();
        if (chunkStart < inputFrames)
        {
            const auto fromInput = static_cast<int> (std::min<juce::int64> (chunkLength, inputFrames - chunkStart));
            reader->read (&chunk, 0, fromInput, chunkStart, true, true);
        }

        while (position < chunkEnd)
        {
            // Blocks keep to the host's grid of `block` frames, cut at punches
            // and MIDI events (see the note in Render.h).
            auto end = std::min<juce::int64> ((position / job.block + 1) * job.block, chunkEnd);
            if (nextPunch < punches.size() && punches[nextPunch] == position)
            {
                processor.requests.fetch_or (QuorvelProcessor::punchNow);
                ++nextPunch;
            }
            if (nextPunch < punches.size() && punches[nextPunch] < end)
                end = punches[nextPunch];
            if (nextEvent < events.size())
                end = std::min (end, events[nextEvent].frame == position ? position + 1 : events[nextEvent].frame);
            const auto frames = static_cast<int> (end - position);

            midi.clear();
            for (; nextEvent < events.size() && events[nextEvent].frame < end; ++nextEvent)
            {
                const auto& e = events[nextEvent];
                midi.addEvent (e.message, static_cast<int> (std::max<juce::int64> (0, e.frame - position)));
            }

            juce::AudioBuffer<float> block (chunk.getArrayOfWritePointers(), channels,
                                            static_cast<int> (position - chunkStart), frames);
            processor.processBlock (block, midi);

            // A panic resets the engine's counter; it can only come with a MIDI
            // event, which gets a block of one frame in which nothing can fire
            // after it. So a counter that went down was reset by that panic.
            const int count = processor.engine.punchCount.load();
            punchesSoFar += count >= counted ? count - counted : count;
            counted = count;
            position = end;
        }

        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, chunk.getMagnitude (c, 0, chunkLength));
        if (! writer->writeFromAudioSampleBuffer (chunk, 0, chunkLength))
            return "cannot write " + quoted (job.output) + ": the disk may be full";

        const auto percent = static_cast<int> (100 * position / total);
        if (job.progress && percent != lastPercent)
        {
            lastPercent = percent;
            job.progress (static_cast<double> (position) / static_cast<double> (total),
                          static_cast<double> (total) / rate);
        }
    }
    processor.releaseResources();

    // Closing the writer completes the header; only then is the file whole.
    writer.reset();
    if (temporary.getFile().getSize() <= 0 || ! temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + quoted (job.output);

    summary.sampleRate = rate;
    summary.channels = channels;
    summary.inputFrames = inputFrames;
    summary.tailFrames = tailFrames;
    summary.punches = punchesSoFar;
    summary.peak = peak;
    return {};
}

juce::String describe (const Summary& s, const Job& job)
{
    const auto seconds = [&s] (juce::int64 frames) { return juce::String (static_cast<double> (frames) / s.sampleRate, 2); };
    const auto peak = s.peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (s.peak), 1) + " dBFS" : "silence";
    return "rendered " + seconds (s.inputFrames + s.tailFrames) + " s (" + seconds (s.inputFrames) + " s input + "
           + seconds (s.tailFrames) + " s tail) at " + juce::String (juce::roundToInt (s.sampleRate)) + " Hz, "
           + (s.channels == 1 ? "mono" : "stereo") + ", " + (job.floatOutput ? "32-bit float" : "24-bit") + ": "
           + juce::String (s.punches) + (s.punches == 1 ? " punch" : " punches") + ", peak " + peak + " -> "
           + job.output.getFullPathName();
}

} // namespace quorvel::render
