#include "Render.h"
#include "InputFile.h"
#include "OutputFile.h"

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

struct FormatRow
{
    OutputFormat format;
    const char* extensions; // space-separated, lower case
    bool takesFloat;
};

constexpr FormatRow formatRows[] = {
    { OutputFormat::wav, ".wav .wave", true },
    { OutputFormat::aiff, ".aif .aiff", false },
    { OutputFormat::flac, ".flac", false },
    { OutputFormat::ogg, ".ogg .oga", false },
};

std::unique_ptr<juce::AudioFormat> makeFormat (OutputFormat f)
{
    switch (f)
    {
        case OutputFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case OutputFormat::flac: return std::make_unique<juce::FlacAudioFormat>();
        case OutputFormat::ogg: return std::make_unique<juce::OggVorbisAudioFormat>();
        case OutputFormat::wav: break;
    }
    return std::make_unique<juce::WavAudioFormat>();
}

juce::String formatText (OutputFormat f, bool floatOutput)
{
    switch (f)
    {
        case OutputFormat::aiff: return "24-bit AIFF";
        case OutputFormat::flac: return "24-bit FLAC";
        case OutputFormat::ogg: return "Ogg Vorbis";
        case OutputFormat::wav: break;
    }
    return floatOutput ? "32-bit float" : "24-bit";
}

// The writer for `format` on `file`'s stream, which it then owns.
std::unique_ptr<juce::AudioFormatWriter> makeWriter (OutputFormat format, OutputFile& file, double rate, int channels,
                                                     bool floatOutput)
{
    const auto audioFormat = makeFormat (format);
    int bits = floatOutput ? 32 : 24, quality = 0;
    if (format == OutputFormat::ogg)
    {
        bits = 32; // the encoder's input; the file itself is lossy
        quality = audioFormat->getQualityOptions().size() / 2;
    }
    else if (format == OutputFormat::flac)
        quality = std::min (5, audioFormat->getQualityOptions().size() - 1);
    std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (
        &file.stream(), rate, static_cast<unsigned int> (channels), bits, {}, std::max (0, quality)));
    if (writer != nullptr)
        file.releaseStream();
    return writer;
}

// Punch frames, in order; two at one frame are one press. Each time is
// compared with the rendering's length before it becomes a frame number, so
// no time is too large to be refused cleanly.
juce::String punchFrames (const std::vector<double>& seconds, double rate, juce::int64 total,
                          std::vector<juce::int64>& frames)
{
    for (const auto s : seconds)
    {
        const auto at = s * rate;
        if (! (at >= 0.0) || ! (std::round (at) < static_cast<double> (total)))
            return "--punch-at " + juce::String (s) + " s is past the end of the rendering ("
                   + juce::String (static_cast<double> (total) / rate, 3) + " s)";
        frames.push_back (static_cast<juce::int64> (std::llround (at)));
    }
    std::sort (frames.begin(), frames.end());
    frames.erase (std::unique (frames.begin(), frames.end()), frames.end());
    return {};
}
} // namespace

juce::String chooseFormat (const juce::File& output, bool floatOutput, OutputFormat& format)
{
    const auto extension = output.getFileExtension().toLowerCase();
    if (extension.isEmpty())
    {
        format = OutputFormat::wav; // a device such as /dev/null, or a bare name
        return {};
    }
    for (const auto& row : formatRows)
        if (juce::StringArray::fromTokens (row.extensions, " ", "").contains (extension))
        {
            if (floatOutput && ! row.takesFloat)
                return "cannot write " + quoted (output) + ": --float is for WAV only; " + extension
                       + " is written as 24-bit" + (row.format == OutputFormat::ogg ? " source, lossy" : "");
            format = row.format;
            return {};
        }
    return "cannot write " + quoted (output) + ": \"" + extension
           + "\" is no format written here; OUTPUT must end in .wav, .aif, .aiff, .flac or .ogg";
}

juce::String render (QuorvelProcessor& processor, const Job& job, Summary& summary)
{
    InputFile input;
    if (const auto error = input.open (job.input); error.isNotEmpty())
        return error;
    if (sameFile (job.input, job.output))
        return "OUTPUT " + quoted (job.output) + " is the INPUT itself; nothing was written";
    if (job.midi != juce::File() && sameFile (job.midi, job.output))
        return "OUTPUT " + quoted (job.output) + " is the MIDI file itself; nothing was written";

    const double rate = input.sampleRate();
    const int channels = input.channels();
    // The header's length until the input has ended: a file cut short ends
    // before it, a FLAC stream whose length is wrong may go on after it.
    const auto claimedFrames = input.claimedFrames();
    auto inputFrames = claimedFrames;
    bool inputEnded = false;
    const auto tailFrames =
        job.tail ? static_cast<juce::int64> (std::llround (processor.getTailLengthSeconds() * rate)) : 0;
    auto total = inputFrames + tailFrames;

    std::vector<juce::int64> punches;
    if (const auto error = punchFrames (job.punches, rate, total, punches); error.isNotEmpty())
    {
        summary.status = 2; // a mistake on the command line
        return error;
    }

    std::vector<TimedEvent> events;
    if (job.midi != juce::File())
        if (const auto error = readMidi (job.midi, rate, events); error.isNotEmpty())
            return error;

    OutputFormat format = OutputFormat::wav;
    if (const auto error = chooseFormat (job.output, job.floatOutput, format); error.isNotEmpty())
        return error;
    // AIFF counts its bytes in 32 bits (WAV turns into RF64, FLAC and Ogg
    // have no such limit): a rendering that cannot fit is refused now, not
    // when the writer fails at 4 GB.
    const auto aiffBytes = static_cast<double> (input.likelyFrames() + tailFrames) * channels * 3.0 + 64.0;
    if (format == OutputFormat::aiff && aiffBytes > 4294967295.0)
        return "cannot write " + quoted (job.output) + ": an AIFF file holds at most 4 GB, and this rendering needs "
               + juce::String (aiffBytes / 1073741824.0, 1) + " GB; write .wav or .flac instead";

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return "the processor refuses " + juce::String (channels) + " channels";

    OutputFile file;
    if (const auto error = file.open (job.output); error.isNotEmpty())
        return error;
    auto writer = makeWriter (format, file, rate, channels, job.floatOutput);
    if (writer == nullptr)
        return "cannot write " + quoted (job.output) + " as " + formatText (format, job.floatOutput) + " at "
               + juce::String (rate) + " Hz";

    processor.setRateAndBufferSizeDetails (rate, job.block);
    processor.prepareToPlay (rate, job.block);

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

    while (position < total || ! inputEnded)
    {
        const auto chunkStart = position;
        chunk.clear();
        if (! inputEnded)
        {
            const auto got = input.read (chunk, chunkStart, chunkFrames);
            if (got < 0)
                return input.error();
            // Where the file ends, what follows is the tail, exactly as for a
            // file of this length.
            inputEnded = got < chunkFrames;
            inputFrames = inputEnded ? chunkStart + got : std::max (inputFrames, chunkStart + got);
            total = inputFrames + tailFrames;
        }
        const auto chunkEnd = std::min<juce::int64> (chunkStart + chunkFrames, total);
        if (chunkEnd <= chunkStart)
            break;
        const auto chunkLength = static_cast<int> (chunkEnd - chunkStart);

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
                appendInOrder (midi, e, static_cast<int> (std::max<juce::int64> (0, e.frame - position)));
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
        {
            const auto cause = file.error();
            return "cannot write " + quoted (job.output) + ": " + (cause.isNotEmpty() ? cause : "the writer failed");
        }

        const auto percent = static_cast<int> (100 * position / std::max<juce::int64> (1, total));
        if (job.progress && percent != lastPercent)
        {
            lastPercent = percent;
            job.progress (static_cast<double> (position) / static_cast<double> (total),
                          static_cast<double> (total) / rate);
        }
    }
    processor.releaseResources();

    // Closing the writer completes the header; only then is the file whole,
    // and only a file whose every byte was written takes the target's place.
    writer.reset();
    if (const auto error = OutputFile::commitTogether (file, job.alongside); error.isNotEmpty())
        return error;

    summary.sampleRate = rate;
    summary.channels = channels;
    summary.inputFrames = inputFrames;
    summary.claimedFrames = claimedFrames;
    summary.tailFrames = tailFrames;
    summary.punches = punchesSoFar;
    summary.peak = peak;
    summary.format = formatText (format, job.floatOutput);
    summary.damage = damageNote (job.input, input.damage(), rate);
    return {};
}

juce::String describe (const Summary& s, const Job& job)
{
    const auto seconds = [&s] (juce::int64 frames) { return juce::String (static_cast<double> (frames) / s.sampleRate, 2); };
    const auto peak = s.peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (s.peak), 1) + " dBFS" : "silence";
    return "rendered " + seconds (s.inputFrames + s.tailFrames) + " s (" + seconds (s.inputFrames) + " s input + "
           + seconds (s.tailFrames) + " s tail) at " + juce::String (juce::roundToInt (s.sampleRate)) + " Hz, "
           + (s.channels == 1 ? "mono" : "stereo") + ", " + s.format + ": " + juce::String (s.punches)
           + (s.punches == 1 ? " punch" : " punches") + ", peak " + peak + " -> " + job.output.getFullPathName();
}

juce::String lengthNote (const Summary& s, const Job& job)
{
    if (s.inputFrames == s.claimedFrames)
        return {};
    const auto held = juce::String (s.inputFrames) + " frames ("
                      + juce::String (static_cast<double> (s.inputFrames) / s.sampleRate, 2) + " s)";
    const auto name = "\"" + job.input.getFullPathName() + "\"";
    if (s.inputFrames > s.claimedFrames)
        return name + " holds more than its header claims: " + held + ", not " + juce::String (s.claimedFrames)
               + "; all of them were rendered";
    return name + " ended early: it holds " + held + " of the " + juce::String (s.claimedFrames)
           + " its header claims; only those were rendered";
}

} // namespace quorvel::render
