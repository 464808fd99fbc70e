#include "Midi.h"
#include "FileCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace quorvel::render
{

namespace
{
// One message of a track as read: its tick, and either its three bytes (a
// channel or short system message) or its place in the track's tempo marks.
struct Parsed
{
    enum : juce::uint8
    {
        noteOff = 1,
        noteOn = 2,
        meta = 4, // or system exclusive: not played
        mark = 8  // a tempo or time signature: `index` is its mark
    };
    juce::int64 tick;
    juce::uint32 index;
    juce::uint8 bytes[3];
    juce::uint8 flags;
};
static_assert (sizeof (Parsed) == 16);

struct Mark
{
    double tick;
    bool tempo;
    double secondsPerQuarter;
};

struct Track
{
    std::vector<Parsed> events;
    std::vector<Mark> marks;
};

// The framework's track reader: a delta time, then a message read by
// juce::MidiMessage with the running status, until the bytes run out or stop
// making sense; then the framework's sort, note-offs before note-ons of the
// same tick.
Track readTrack (const juce::uint8* data, int size)
{
    Track track;
    double time = 0;
    juce::uint8 lastStatusByte = 0;
    while (size > 0)
    {
        const auto delay = juce::MidiMessage::readVariableLengthValue (data, size);
        if (! delay.isValid())
            break;
        data += delay.bytesUsed;
        size -= delay.bytesUsed;
        time += delay.value;
        if (size <= 0)
            break;
        if (data[0] == 0xf7)
        {
            // An escape: a length, then bytes sent as they are (the end of a
            // system exclusive message sent in parts). Skipped whole, so
            // that its bytes are not taken for the events after it.
            const auto length = juce::MidiMessage::readVariableLengthValue (data + 1, size - 1);
            if (! length.isValid() || length.value < 0 || length.value > size - 1 - length.bytesUsed)
                break;
            const auto used = 1 + length.bytesUsed + length.value;
            data += used;
            size -= used;
            Parsed p {};
            p.tick = static_cast<juce::int64> (time);
            p.flags = Parsed::meta;
            track.events.push_back (p);
            continue;
        }
        int used = 0;
        const juce::MidiMessage m (data, size, used, lastStatusByte, time);
        if (used <= 0)
            break;
        size -= used;
        data += used;

        Parsed p {};
        p.tick = static_cast<juce::int64> (time);
        const auto* raw = m.getRawData();
        if (m.isMetaEvent() || m.isSysEx())
        {
            p.flags = Parsed::meta;
            // (A meta event cut to its first byte has no type to look at. A
            // tempo holds three bytes; one of another length would be read
            // from the bytes after it, so it is passed over like any other
            // meta event.)
            const bool tempo = m.isMetaEvent() && m.getRawDataSize() >= 2 && m.isTempoMetaEvent() && m.getMetaEventLength() == 3;
            if (tempo || (m.isMetaEvent() && m.getRawDataSize() >= 2 && m.isTimeSignatureMetaEvent()))
            {
                p.flags |= Parsed::mark;
                p.index = static_cast<juce::uint32> (track.marks.size());
                track.marks.push_back ({ time, tempo, tempo ? m.getTempoSecondsPerQuarterNote() : 0.0 });
            }
        }
        else
        {
            std::memcpy (p.bytes, raw, static_cast<size_t> (std::min (3, m.getRawDataSize())));
            p.index = static_cast<juce::uint32> (m.getRawDataSize());
            p.flags = static_cast<juce::uint8> ((m.isNoteOff() ? Parsed::noteOff : 0) | (m.isNoteOn() ? Parsed::noteOn : 0));
        }
        track.events.push_back (p);
        if ((raw[0] & 0xf0) != 0xf0)
            lastStatusByte = raw[0];
    }
    std::stable_sort (track.events.begin(), track.events.end(), [] (const Parsed& a, const Parsed& b)
    {
        if (a.tick < b.tick)
            return true;
        if (b.tick < a.tick)
            return false;
        return (a.flags & Parsed::noteOff) != 0 && (b.flags & Parsed::noteOn) != 0;
    });
    // The marks in the order the sort left them.
    std::vector<Mark> marks;
    marks.reserve (track.marks.size());
    for (const auto& e : track.events)
        if ((e.flags & Parsed::mark) != 0)
            marks.push_back (track.marks[e.index]);
    track.marks = std::move (marks);
    return track;
}

juce::uint32 be32 (const juce::uint8* p) { return juce::ByteOrder::bigEndianInt (p); }
juce::uint16 be16 (const juce::uint8* p) { return juce::ByteOrder::bigEndianShort (p); }

// The framework's file reader: the header (also inside a RIFF wrapper),
// then the chunks, the MTrk ones read as tracks; false where it fails. Unlike
// the framework, only MTrk chunks count against the header's number of
// tracks: any other is skipped by its length (the format tells readers to
// pass over chunks they do not know), and does not take a track's place.
bool readTracks (const juce::uint8* d, size_t size, short& timeFormat, std::vector<Track>& tracks)
{
    // A big-endian number of the size of v, taken from the front.
    const auto take = [&] (auto& v)
    {
        constexpr size_t bytes = sizeof v;
        static_assert (bytes == 2 || bytes == 4);
        if (size < bytes)
            return false;
        if constexpr (bytes == 4)
            v = be32 (d);
        else
            v = be16 (d);
        d += bytes;
        size -= bytes;
        return true;
    };
    const auto id = [] (const char* s) { return be32 (reinterpret_cast<const juce::uint8*> (s)); };

    juce::uint32 chunk = 0, length = 0;
    juce::uint16 fileType = 0, trackCount = 0, format = 0;
    if (! take (chunk))
        return false;
    if (chunk != id ("MThd"))
    {
        bool found = false;
        if (chunk == id ("RIFF"))
            for (int i = 0; i < 8 && ! found; ++i)
            {
                if (! take (chunk))
                    return false;
                found = chunk == id ("MThd");
            }
        if (! found)
            return false;
    }
    if (! take (length) || length > size || ! take (fileType) || fileType > 2 || ! take (trackCount)
        || (fileType == 0 && trackCount != 1) || ! take (format))
        return false;
    timeFormat = static_cast<short> (format);

    // Up to 65535 tracks; each needs a chunk of eight bytes at least, so the
    // file's size bounds them and the chunks between them.
    while (tracks.size() < trackCount)
    {
        juce::uint32 type = 0, bytes = 0;
        if (! take (type) || ! take (bytes) || size < bytes)
            return false;
        if (type == id ("MTrk"))
            tracks.push_back (readTrack (d, static_cast<int> (bytes)));
        size -= bytes;
        d += bytes;
    }
    // What follows the last track (a few bytes of padding a program added,
    // or chunks of its own) holds no event of the file.
    return true;
}

// The tempo map as the framework's conversion walks it: its tempo and time
// signature events (all the tempos first, then the signatures, each in track
// order, merged by time), taken a timestamp at a time. `seconds` is the time
// reached at `tick`, `perTick` the rate that holds after it.
struct Step
{
    double tick, seconds, perTick;
};

std::vector<Step> tempoMap (const std::vector<Track>& tracks, double tickLength)
{
    std::vector<Mark> marks;
    for (const bool tempos : { true, false })
        for (const auto& track : tracks)
            for (const auto& m : track.marks)
                if (m.tempo == tempos)
                    marks.push_back (m);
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

juce::String readMidi (const void* data, size_t size, double sampleRate, std::vector<TimedEvent>& events)
{
    short timeFormat = 0;
    std::vector<Track> tracks;
    if (! readTracks (static_cast<const juce::uint8*> (data), size, timeFormat, tracks))
        return "not a standard MIDI file";

    const int format = timeFormat;
    // Ticks per quarter note, or (negative) SMPTE frames per second and
    // ticks per frame; -29 is 30 fps drop-frame, which runs at 29.97.
    const int smpteRate = -(format >> 8), ticksPerFrame = format & 0xff;
    if (format == 0)
        return "not a standard MIDI file: its time division is 0 ticks per quarter note";
    if (format < 0 && ticksPerFrame == 0)
        return "not a standard MIDI file: its SMPTE time division has 0 ticks per frame";
    const double framesPerSecond = smpteRate == 29 ? 30000.0 / 1001.0 : smpteRate;
    const auto tickLength = format > 0 ? 1.0 / (format & 0x7fff) : 0.0;
    const auto steps = format > 0 ? tempoMap (tracks, tickLength) : std::vector<Step> {};
    // A frame past any rendering stands for every time too late to play.
    constexpr double never = 4.0e18;

    events.clear();
    std::size_t count = 0;
    for (const auto& track : tracks)
        count += track.events.size() - track.marks.size();
    events.reserve (count);
    int withEvents = 0;
    for (auto& track : tracks)
    {
        const auto before = events.size();
        std::size_t step = 0; // a track's events are in time order
        for (const auto& e : track.events)
        {
            if ((e.flags & Parsed::meta) != 0)
                continue;
            const auto tick = static_cast<double> (e.tick);
            double seconds = tick;
            if (format < 0)
                seconds = tick / (framesPerSecond * ticksPerFrame);
            else if (format > 0)
            {
                while (step < steps.size() && steps[step].tick < tick)
                    ++step;
                seconds = step == 0 ? tick * (0.5 * tickLength)
                                    : steps[step - 1].seconds + (tick - steps[step - 1].tick) * steps[step - 1].perTick;
            }
            const auto at = seconds * sampleRate;
            const auto frame = at < never ? static_cast<juce::int64> (std::llround (at)) : static_cast<juce::int64> (never);
            events.push_back ({ std::max<juce::int64> (0, frame), { e.bytes[0], e.bytes[1], e.bytes[2] },
                                static_cast<juce::uint8> (e.index) });
        }
        withEvents += events.size() > before ? 1 : 0;
        track = {}; // its memory goes before the next track's events come
    }
    // Tracks are merged by time; within a frame, the file's order stays. One
    // track is in order already.
    if (withEvents > 1)
        std::stable_sort (events.begin(), events.end(),
                          [] (const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    return {};
}

juce::String readMidi (const juce::File& file, double sampleRate, std::vector<TimedEvent>& events)
{
    const auto name = "MIDI file \"" + file.getFullPathName() + "\"";
    juce::MemoryBlock data;
    if (const auto error = readRegularFile (file, midiFileLimit, data); error.isNotEmpty())
        return "cannot read " + name + ": " + error;
    if (const auto error = readMidi (data.getData(), data.getSize(), sampleRate, events); error.isNotEmpty())
        return "cannot read " + name + ": " + error;
    return {};
}

void appendInOrder (juce::MidiBuffer& buffer, const TimedEvent& event, int sample)
{
    const auto status = event.size > 0 ? event.bytes[0] : 0;
    // Channel and short system messages; anything else the framework's way.
    if (event.size == 0 || status < 0x80 || status == 0xf0 || status == 0xf7 || status == 0xff)
    {
        buffer.addEvent (event.bytes, event.size, sample);
        return;
    }
    const auto bytes = std::min<int> (event.size, juce::MidiMessage::getMessageLengthFromFirstByte (status));
    auto& data = buffer.data;
    const auto at = data.size();
    data.insertMultiple (at, 0, static_cast<int> (sizeof (juce::int32) + sizeof (juce::uint16)) + bytes);
    auto* d = data.begin() + at;
    juce::writeUnaligned<juce::int32> (d, sample);
    juce::writeUnaligned<juce::uint16> (d + sizeof (juce::int32), static_cast<juce::uint16> (bytes));
    std::memcpy (d + sizeof (juce::int32) + sizeof (juce::uint16), event.bytes, static_cast<size_t> (bytes));
}

} // namespace quorvel::render
