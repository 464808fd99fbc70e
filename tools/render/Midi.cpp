#include "Midi.h"
#include "FileCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::render
{

namespace
{
// The tempo map as the framework's conversion walks it: its tempo and time
// signature events (all the tempos first, then the signatures, each in track
// order, merged by time), taken a timestamp at a time. `seconds` is the time
// reached at `tick`, `perTick` the rate that holds after it.
struct Step
{
    double tick, seconds, perTick;
};

std::vector<Step> tempoMap (const juce::MidiFile& file, double tickLength)
{
    struct Mark
    {
        double tick;
        bool tempo;
        double secondsPerQuarter;
    };
    std::vector<Mark> marks;
    for (const bool tempos : { true, false })
        for (int t = 0; t < file.getNumTracks(); ++t)
            for (const auto* holder : *file.getTrack (t))
            {
                const auto& m = holder->message;
                if (tempos ? m.isTempoMetaEvent() : m.isTimeSignatureMetaEvent())
                    marks.push_back ({ m.getTimeStamp(), tempos, tempos ? m.getTempoSecondsPerQuarterNote() : 0.0 });
            }
    std::stable_sort (marks.begin(), marks.end(), [] (const Mark& a, const Mark& b) { return a.tick < b.tick; });

    std::vector<Step> steps;
    double lastTick = 0.0, seconds = 0.0, perTick = 0.5 * tickLength;
    for (std::size_t i = 0; i < marks.size();)
    {
        const auto tick = marks[i].tick;
        seconds += (tick - lastTick) * perTick;
        lastTick = tick;
        for (; i < marks.size() && marks[i].tick == tick; ++i)
            if (marks[i].tempo)
                perTick = tickLength * marks[i].secondsPerQuarter;
        steps.push_back ({ tick, seconds, perTick });
    }
    return steps;
}
} // namespace

juce::String readMidi (const juce::File& file, double sampleRate, std::vector<TimedEvent>& events)
{
    const auto name = "MIDI file \"" + file.getFullPathName() + "\"";
    juce::MemoryBlock data;
    if (const auto error = readRegularFile (file, midiFileLimit, data); error.isNotEmpty())
        return "cannot read " + name + ": " + error;

    juce::MemoryInputStream stream (data, false);
    juce::MidiFile midiFile;
    // Only what the file holds: no note-offs are invented for notes left on.
    if (! midiFile.readFrom (stream, false))
        return "cannot read " + name + ": not a standard MIDI file";
    data.reset();

    const int timeFormat = midiFile.getTimeFormat();
    const auto tickLength = timeFormat > 0 ? 1.0 / (timeFormat & 0x7fff) : 0.0;
    const auto steps = timeFormat > 0 ? tempoMap (midiFile, tickLength) : std::vector<Step> {};
    // A frame past any rendering stands for every time too late to play.
    constexpr double never = 4.0e18;

    events.clear();
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        std::size_t step = 0; // a track's events are in time order
        for (const auto* holder : *midiFile.getTrack (t))
        {
            const auto& m = holder->message;
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            const auto tick = m.getTimeStamp();
            double seconds = tick;
            if (timeFormat < 0)
                seconds = tick / (-(timeFormat >> 8) * (timeFormat & 0xff));
            else if (timeFormat > 0)
            {
                while (step < steps.size() && steps[step].tick < tick)
                    ++step;
                seconds = step == 0 ? tick * (0.5 * tickLength)
                                    : steps[step - 1].seconds + (tick - steps[step - 1].tick) * steps[step - 1].perTick;
            }
            const auto at = seconds * sampleRate;
            const auto frame = at < never ? static_cast<juce::int64> (std::llround (at)) : static_cast<juce::int64> (never);
            auto copy = m;
            copy.setTimeStamp (seconds);
            events.push_back ({ std::max<juce::int64> (0, frame), std::move (copy) });
        }
    }
    // Tracks are merged by time; within a frame, the file's order stays.
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    return {};
}

void appendInOrder (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sample)
{
    const auto* raw = message.getRawData();
    const auto size = message.getRawDataSize();
    const auto status = size > 0 ? raw[0] : 0;
    // Channel and short system messages; anything else the framework's way.
    if (size <= 0 || status < 0x80 || status == 0xf0 || status == 0xf7 || status == 0xff)
    {
        buffer.addEvent (message, sample);
        return;
    }
    const auto bytes = std::min (size, juce::MidiMessage::getMessageLengthFromFirstByte (status));
    auto& data = buffer.data;
    const auto at = data.size();
    data.insertMultiple (at, 0, static_cast<int> (sizeof (juce::int32) + sizeof (juce::uint16)) + bytes);
    auto* d = data.begin() + at;
    juce::writeUnaligned<juce::int32> (d, sample);
    juce::writeUnaligned<juce::uint16> (d + sizeof (juce::int32), static_cast<juce::uint16> (bytes));
    std::memcpy (d + sizeof (juce::int32) + sizeof (juce::uint16), raw, static_cast<size_t> (bytes));
}

} // namespace quorvel::render
