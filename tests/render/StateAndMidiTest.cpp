// State files name what is wrong with them; a range end loads. MIDI files are
// timed exactly as the framework times them, and the block's buffer is the
// one the framework's addEvent builds.
#include "RenderRig.h"
#include "WrappedState.h"
#include "StateFile.h"

#include <cstring>
#include <optional>
#include <ostream>

namespace
{
using namespace quorvel::test;
using P = QuorvelProcessor;

// A saved state of a fresh processor, edited: `edit` gets its XML.
juce::MemoryBlock editedState (const std::function<void (juce::XmlElement&)>& edit)
{
    QuorvelProcessor p;
    juce::MemoryBlock data;
    p.getStateInformation (data);
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (data.getSize()));
    edit (*xml);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

juce::XmlElement* param (juce::XmlElement& xml, const char* id)
{
    for (auto* child : xml.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

struct StateCase
{
    const char* name;
    std::function<void (juce::XmlElement&)> edit;
    const char* message; // empty: loads
};

void PrintTo (const StateCase& c, std::ostream* os) { *os << c.name; }

class StateFiles : public ::testing::TestWithParam<StateCase>
{
};

TEST_P (StateFiles, LoadOrNameTheParameterAndTheReason)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto data = editedState (c.edit);
    ASSERT_TRUE ((scratch / "s.state").replaceWithData (data.getData(), data.getSize()));
    QuorvelProcessor p;
    const auto error = quorvel::render::loadState (p, scratch / "s.state");
    if (juce::String (c.message).isEmpty())
        EXPECT_TRUE (error.isEmpty()) << error;
    else
    {
        EXPECT_TRUE (error.startsWith ("the state file \"" + (scratch / "s.state").getFullPathName() + "\" was refused: "))
            << error;
        EXPECT_TRUE (error.contains (c.message)) << error;
        EXPECT_FALSE (p.resetPending.load());
    }
}

const StateCase stateCases[] = {
    { "AsSaved", [] (juce::XmlElement&) {}, "" },
    // The range ends as the parameter table writes them.
    { "ResonanceAtItsTop", [] (juce::XmlElement& x) { param (x, "resonance")->setAttribute ("value", "0.95"); }, "" },
    { "DecayAtItsTop", [] (juce::XmlElement& x) { param (x, "decay")->setAttribute ("value", "1800"); }, "" },
    { "XAtItsBottom", [] (juce::XmlElement& x) { param (x, "x")->setAttribute ("value", "0"); }, "" },
    { "DecayTooLong", [] (juce::XmlElement& x) { param (x, "decay")->setAttribute ("value", "5000"); },
      "parameter \"decay\": 5000 is out of range 40 ... 1800" },
    { "ResonanceAbove", [] (juce::XmlElement& x) { param (x, "resonance")->setAttribute ("value", "0.951"); },
      "parameter \"resonance\": 0.951 is out of range 0 ... 0.95" },
    { "NotANumber", [] (juce::XmlElement& x) { param (x, "mix")->setAttribute ("value", "lots"); },
      "parameter \"mix\": value \"lots\" is not a finite number" },
    { "UnknownParameter", [] (juce::XmlElement& x) { param (x, "mix")->setAttribute ("id", "gain"); },
      "unknown parameter \"gain\"" },
    { "GivenTwice", [] (juce::XmlElement& x) { param (x, "mix")->setAttribute ("id", "x"); },
      "parameter \"x\" is given twice" },
    { "OneMissing", [] (juce::XmlElement& x) { x.removeChildElement (param (x, "ccPanic"), true); },
      "parameters missing: ccPanic" },
    { "AnotherPlugIn", [] (juce::XmlElement& x) { x.setTagName ("SOME_OTHER_PLUGIN"); },
      "it is a state of \"SOME_OTHER_PLUGIN\"" },
    // A choice, a switch and a controller number hold whole numbers only.
    { "AChoiceOfOneAndAHalf", [] (juce::XmlElement& x) { param (x, "sound")->setAttribute ("value", "1.5"); },
      "parameter \"sound\": 1.5 is not a whole number" },
    { "ASwitchAtSevenTenths", [] (juce::XmlElement& x) { param (x, "repeat")->setAttribute ("value", "0.7"); },
      "parameter \"repeat\": 0.7 is not a whole number" },
    { "AControllerOfOneHalf", [] (juce::XmlElement& x) { param (x, "ccX")->setAttribute ("value", "0.5"); },
      "parameter \"ccX\": 0.5 is not a whole number" },
    { "AWholeChoiceWrittenWithADecimal", [] (juce::XmlElement& x) { param (x, "sound")->setAttribute ("value", "2.0"); }, "" },
};

INSTANTIATE_TEST_SUITE_P (Table, StateFiles, ::testing::ValuesIn (stateCases),
                          [] (const ::testing::TestParamInfo<StateCase>& info) { return std::string (info.param.name); });

TEST (StateFiles, ARangeEndLoadsAsThatValue)
{
    Scratch scratch;
    const auto data = editedState ([] (juce::XmlElement& x) { param (x, "resonance")->setAttribute ("value", "0.95"); });
    ASSERT_TRUE ((scratch / "s.state").replaceWithData (data.getData(), data.getSize()));
    QuorvelProcessor p;
    ASSERT_TRUE (quorvel::render::loadState (p, scratch / "s.state").isEmpty());
    EXPECT_EQ (p.raw[P::resonance]->load(), 0.95f);

    juce::MemoryBlock cut (data.getData(), data.getSize() - 5);
    ASSERT_TRUE ((scratch / "cut.state").replaceWithData (cut.getData(), cut.getSize()));
    QuorvelProcessor fresh;
    EXPECT_TRUE (quorvel::render::loadState (fresh, scratch / "cut.state").contains ("it is cut short"));
}

// Texts no XmlElement edit can make: nested far past what the framework's
// parser survives, and a version from the future. Refused with the reason,
// before the parser recurses.
TEST (StateFiles, DeepOrLaterStatesAreRefusedWithTheReason)
{
    std::string deep = "<THE_QUORVEL>";
    for (int i = 0; i < 40000; ++i)
        deep += "<a>";
    const auto later = [&]
    {
        auto data = editedState ([] (juce::XmlElement& x) { x.setAttribute ("version", 3); });
        return data;
    }();
    const std::pair<juce::MemoryBlock, const char*> cases[] = {
        { wrapped (deep), "its elements nest deeper than a saved state's" },
        { later, "it was saved by a later version of the plug-in (state version 3" },
    };
    for (const auto& [data, message] : cases)
    {
        SCOPED_TRACE (message);
        Scratch scratch;
        ASSERT_TRUE ((scratch / "s.state").replaceWithData (data.getData(), data.getSize()));
        QuorvelProcessor p;
        const auto error = quorvel::render::loadState (p, scratch / "s.state");
        EXPECT_TRUE (error.contains (message)) << error;
        EXPECT_FALSE (p.resetPending.load());
    }
}

// A file with tempo changes in two tracks (two at one tick, one at the tick
// of an event), time signatures, and events before, on and between them.
juce::MidiFile tempoTrial (short timeFormat)
{
    juce::MidiFile f;
    if (timeFormat > 0)
        f.setTicksPerQuarterNote (timeFormat);
    else
        f.setSmpteTimeFormat (25, 40);
    juce::MidiMessageSequence conductor, player;
    const auto at = [] (juce::MidiMessage m, double tick)
    {
        m.setTimeStamp (tick);
        return m;
    };
    for (const auto& [tick, micros] : { std::pair<double, int> { 0, 500000 }, { 480, 400000 }, { 480, 300000 },
                                        { 1000, 612345 }, { 2999, 250000 } })
        conductor.addEvent (at (juce::MidiMessage::tempoMetaEvent (micros), tick));
    conductor.addEvent (at (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 700));
    player.addEvent (at (juce::MidiMessage::tempoMetaEvent (700000), 1500));
    for (int i = 0; i < 60; ++i)
        player.addEvent (at (juce::MidiMessage::controllerEvent (1, 74, i), i * 61.0));
    player.addEvent (at (juce::MidiMessage::noteOn (1, 60, 0.5f), 480));
    player.addEvent (at (juce::MidiMessage::noteOff (1, 60), 480));
    player.addEvent (at (juce::MidiMessage::noteOn (1, 60, 0.5f), 1000));
    player.addEvent (at (juce::MidiMessage::noteOn (1, 60, 0.5f), 5000)); // repeated, no note-off between
    conductor.updateMatchedPairs();
    f.addTrack (conductor);
    f.addTrack (player);
    return f;
}

TEST (MidiTiming, IsTheFrameworksToTheLastBit)
{
    for (const short format : { short (480), short (96), short (-1) })
    {
        SCOPED_TRACE (format);
        Scratch scratch;
        {
            juce::FileOutputStream out (scratch / "t.mid");
            ASSERT_TRUE (tempoTrial (format).writeTo (out));
        }
        std::vector<quorvel::render::TimedEvent> events;
        ASSERT_TRUE (quorvel::render::readMidi (scratch / "t.mid", 44100.0, events).isEmpty());

        // The framework's own reading and conversion, merged the same way.
        juce::FileInputStream in (scratch / "t.mid");
        juce::MidiFile reference;
        ASSERT_TRUE (reference.readFrom (in, false));
        reference.convertTimestampTicksToSeconds();
        std::vector<std::pair<juce::int64, juce::MidiMessage>> expected;
        for (int t = 0; t < reference.getNumTracks(); ++t)
            for (const auto* h : *reference.getTrack (t))
                if (! h->message.isMetaEvent() && ! h->message.isSysEx())
                    expected.emplace_back (std::max<juce::int64> (0, std::llround (h->message.getTimeStamp() * 44100.0)), h->message);
        std::stable_sort (expected.begin(), expected.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

        ASSERT_EQ (events.size(), expected.size());
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            EXPECT_EQ (events[i].frame, expected[i].first) << i;
            ASSERT_EQ (events[i].size, expected[i].second.getRawDataSize()) << i;
            EXPECT_EQ (std::memcmp (events[i].bytes, expected[i].second.getRawData(), events[i].size), 0) << i;
        }
    }
}

// The framework's own reading: MidiFile, its conversion to seconds, the
// channel events of all tracks merged by frame. Empty where it fails.
std::optional<std::vector<std::pair<juce::int64, juce::MidiMessage>>> frameworkReading (const juce::MemoryBlock& bytes,
                                                                                        double rate)
{
    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile file;
    if (! file.readFrom (in, false))
        return std::nullopt;
    file.convertTimestampTicksToSeconds();
    std::vector<std::pair<juce::int64, juce::MidiMessage>> events;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* h : *file.getTrack (t))
            if (! h->message.isMetaEvent() && ! h->message.isSysEx())
            {
                // A time past any rendering (or none, from a nonsensical time
                // format) is never reached, where llround would overflow.
                const auto at = h->message.getTimeStamp() * rate;
                const auto frame = at < 4.0e18 ? std::llround (at) : static_cast<long long> (4.0e18);
                events.emplace_back (std::max<juce::int64> (0, frame), h->message);
            }
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return events;
}

// Whether the framework finds a tempo that does not hold three bytes (where a
// stray byte made it read the events otherwise): it reads one from the bytes
// after it, which are passed over here on purpose.
bool hasOddTempo (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile file;
    if (! file.readFrom (in, false))
        return false;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* h : *file.getTrack (t))
            if (h->message.isTempoMetaEvent() && h->message.getMetaEventLength() != 3)
                return true;
    return false;
}

void writeVariableLength (juce::MemoryOutputStream& out, juce::uint32 v)
{
    juce::uint8 bytes[5];
    int n = 0;
    do
        bytes[n++] = static_cast<juce::uint8> (v & 0x7f);
    while ((v >>= 7) != 0 && n < 5);
    while (n > 1)
        out.writeByte (static_cast<char> (bytes[--n] | 0x80));
    out.writeByte (static_cast<char> (bytes[0]));
}

// A MIDI file of random events, mostly well-formed: running status, tempo and
// time signature changes, system exclusive, odd system messages, now and then
// a stray byte, a chunk of another kind or a length that lies. `plain` is the
// same file without the chunks of another kind, which the framework counts as
// tracks and which are skipped here.
juce::MemoryBlock randomMidiFile (juce::Random& random, juce::MemoryBlock& plain)
{
    juce::MemoryOutputStream out, without;
    const int tracks = 1 + random.nextInt (4);
    const int type = tracks == 1 ? random.nextInt (3) : 1 + random.nextInt (2);
    // Any division but the ones read otherwise on purpose (none, 0 ticks
    // per frame, 30 fps drop-frame): the framework's reading is the reference.
    auto anyDivision = random.nextInt (65536);
    if (anyDivision == 0 || ((anyDivision & 0x8000) != 0 && ((anyDivision >> 8) == 0xe3 || (anyDivision & 0xff) == 0)))
        anyDivision = 0xe701;
    const short formats[] = { 96, 480, 960, 7, static_cast<short> (0xe728), static_cast<short> (anyDivision) };
    out.write ("MThd", 4);
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (static_cast<short> (random.nextInt (40) == 0 ? 3 : type));
    // Now and then a header that promises a track more than there is.
    out.writeShortBigEndian (static_cast<short> (tracks + (random.nextInt (30) == 0 ? 1 : 0)));
    out.writeShortBigEndian (formats[random.nextInt (6)]);
    without.write (out.getData(), out.getDataSize());
    bool lied = false; // after a length that lies, the chunks that follow are misread alike only without another
    for (int t = 0; t < tracks; ++t)
    {
        juce::MemoryOutputStream track;
        const auto t8 = [&] (int v) { track.writeByte (static_cast<char> (v)); };
        const int events = random.nextInt (120);
        for (int e = 0; e < events; ++e)
        {
            const int r = random.nextInt (100);
            writeVariableLength (track, static_cast<juce::uint32> (r < 40 ? 0 : r < 90 ? random.nextInt (200) : random.nextInt (1 << 28)));
            const int kind = random.nextInt (100);
            if (kind < 45) // a channel message, status given
            {
                t8 (0x80 + random.nextInt (0x70));
                t8 (random.nextInt (128));
                t8 (random.nextInt (128));
            }
            else if (kind < 65) // running status
            {
                t8 (random.nextInt (128));
                t8 (random.nextInt (128));
            }
            else if (kind < 75) // a tempo (a shorter one makes the framework read past it)
            {
                t8 (0xff);
                t8 (0x51);
                t8 (3);
                for (int i = 0; i < 3; ++i)
                    t8 (random.nextInt (256));
            }
            else if (kind < 80) // a time signature
            {
                for (const int b : { 0xff, 0x58, 4, 3, 2, 24, 8 })
                    t8 (b);
            }
            else if (kind < 85) // system exclusive
            {
                t8 (0xf0);
                t8 (3);
                t8 (1);
                t8 (2);
                t8 (0xf7);
            }
            else if (kind < 92) // a system message (not an escape, which is read otherwise on purpose)
            {
                const int status = 0xf1 + random.nextInt (15);
                t8 (status == 0xf7 ? 0xf6 : status);
            }
            else if (kind < 96) // another meta event (not a tempo: see above)
            {
                const int type = random.nextInt (128);
                t8 (0xff);
                t8 (type == 0x51 ? 0x01 : type);
                t8 (2);
                t8 (65);
                t8 (66);
            }
            else // a stray byte, not one that starts a meta event or an escape
            {
                const int stray = random.nextInt (255);
                t8 (stray == 0xf7 ? 0xf6 : stray);
            }
        }
        if (random.nextInt (3) != 0)
            for (const int b : { 0, 0xff, 0x2f, 0 })
                t8 (b);
        const auto size = static_cast<int> (track.getDataSize());
        if (random.nextInt (15) == 0 && ! lied)
        {
            // A chunk of another kind holding what looks like a track.
            out.write ("XTRA", 4);
            out.writeIntBigEndian (size);
            out.write (track.getData(), track.getDataSize());
        }
        const auto claimed = random.nextInt (60) == 0 ? size + 3 : size;
        lied = lied || claimed != size;
        for (auto* o : { &out, &without })
        {
            o->write ("MTrk", 4);
            o->writeIntBigEndian (claimed);
            o->write (track.getData(), track.getDataSize());
        }
    }
    plain = without.getMemoryBlock();
    return out.getMemoryBlock();
}

TEST (MidiTiming, RandomFilesReadAsTheFrameworkReadsThem)
{
    juce::Random random (20261220);
    int read = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        SCOPED_TRACE (trial);
        juce::MemoryBlock plain;
        const auto bytes = randomMidiFile (random, plain);
        const auto expected = frameworkReading (plain, 48000.0);
        std::vector<quorvel::render::TimedEvent> events;
        const auto error = quorvel::render::readMidi (bytes.getData(), bytes.getSize(), 48000.0, events);
        ASSERT_EQ (error.isEmpty(), expected.has_value()) << error;
        if (! expected)
            continue;
        // Where a stray byte leaves an escape (0xF7) where a status belongs,
        // the framework takes it for a message of one byte and the bytes
        // after it for events; it is skipped here with its length, on purpose.
        if (std::any_of (expected->begin(), expected->end(), [] (const auto& e) { return *e.second.getRawData() == 0xf7; })
            || hasOddTempo (plain))
            continue;
        ++read;
        ASSERT_EQ (events.size(), expected->size());
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            ASSERT_EQ (events[i].frame, (*expected)[i].first) << i;
            ASSERT_EQ (events[i].size, (*expected)[i].second.getRawDataSize()) << i;
            ASSERT_EQ (std::memcmp (events[i].bytes, (*expected)[i].second.getRawData(), events[i].size), 0) << i;
        }
    }
    EXPECT_GT (read, 250); // most of them are files
}

TEST (MidiTiming, AppendingInOrderBuildsTheFrameworksBuffer)
{
    const juce::MidiMessage messages[] = {
        juce::MidiMessage::noteOn (1, 60, 0.5f), juce::MidiMessage::controllerEvent (2, 74, 3),
        juce::MidiMessage::programChange (1, 7), juce::MidiMessage::channelPressureChange (1, 9),
        juce::MidiMessage::pitchWheel (3, 9000), juce::MidiMessage (0xf8), juce::MidiMessage (0xf2, 1, 2),
    };
    juce::MidiBuffer framework, appended;
    int sample = 0;
    for (int i = 0; i < 700; ++i)
    {
        sample += (i % 3 == 0) ? 1 : 0; // runs of events on one sample
        const auto& m = messages[i % 7];
        framework.addEvent (m, sample);
        quorvel::render::TimedEvent e { 0, {}, static_cast<juce::uint8> (m.getRawDataSize()) };
        std::memcpy (e.bytes, m.getRawData(), e.size);
        quorvel::render::appendInOrder (appended, e, sample);
    }
    ASSERT_EQ (appended.data.size(), framework.data.size());
    EXPECT_EQ (std::memcmp (appended.data.begin(), framework.data.begin(), static_cast<size_t> (framework.data.size())), 0);
}

// MIDI files by hand: a header with `division`, the bytes `before`, then the
// tracks as given and the bytes `after`.
juce::MemoryBlock midiBytes (short division, const std::vector<std::vector<juce::uint8>>& tracks, int declared = -1,
                             const std::vector<juce::uint8>& after = {}, const std::vector<juce::uint8>& before = {})
{
    juce::MemoryOutputStream out;
    out.write ("MThd", 4);
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (1);
    out.writeShortBigEndian (static_cast<short> (declared >= 0 ? declared : static_cast<int> (tracks.size())));
    out.writeShortBigEndian (division);
    out.write (before.data(), before.size());
    for (const auto& t : tracks)
    {
        out.write ("MTrk", 4);
        out.writeIntBigEndian (static_cast<int> (t.size()));
        out.write (t.data(), t.size());
    }
    out.write (after.data(), after.size());
    return out.getMemoryBlock();
}

// A note-on after `delay` ticks (two bytes of delay, as 0x97 0x35 = 3000).
std::vector<juce::uint8> noteAfter (std::vector<juce::uint8> delay, std::vector<juce::uint8> before = {})
{
    auto t = before;
    t.insert (t.end(), delay.begin(), delay.end());
    for (const int b : { 0x90, 60, 100, 0, 0xff, 0x2f, 0 })
        t.push_back (static_cast<juce::uint8> (b));
    return t;
}

struct MidiCase
{
    const char* name;
    juce::MemoryBlock bytes;
    const char* error;   // empty: read
    juce::int64 frame;   // of the note-on, at 48 kHz
};

// Time divisions, chunks and events the framework reads otherwise: SMPTE 30
// drop (-29) runs at 29.97 frames a second; an escape (F7) is skipped with
// its length; more than 32767 tracks and bytes after the last are read; a
// chunk of another kind is skipped and not counted as a track; a tempo that
// does not hold three bytes is passed over (at 480 ticks a quarter, the note
// after 480 ticks comes at half a second, 120 bpm, or a whole second at the
// tempo 0F 42 40).
TEST (MidiFiles, DivisionsEscapesAndLargeFiles)
{
    const auto smpte = [] (int fps, int ticks) { return static_cast<short> (((256 - fps) << 8) | ticks); };
    const std::vector<juce::uint8> xtra { 'X', 't', 'r', 'a', 0, 0, 0, 2, 1, 2 };
    const auto tempoThen = [] (std::vector<juce::uint8> tempo) { return noteAfter ({ 0x83, 0x60 }, tempo); };
    std::vector<std::vector<juce::uint8>> many (40000, std::vector<juce::uint8> { 0, 0xff, 0x2f, 0 });
    many.back() = noteAfter ({ 0x83, 0x60 }); // 480 ticks: half a second at 120 bpm
    const MidiCase cases[] = {
        { "Smpte30Drop", midiBytes (smpte (29, 100), { noteAfter ({ 0x97, 0x35 }) }), "", 48000 },  // 2997 ticks
        { "Smpte30", midiBytes (smpte (30, 100), { noteAfter ({ 0x97, 0x38 }) }), "", 48000 },      // 3000 ticks
        { "Smpte25", midiBytes (smpte (25, 40), { noteAfter ({ 0x87, 0x68 }) }), "", 48000 },       // 1000 ticks
        { "ZeroTicksPerFrame", midiBytes (smpte (25, 0), { noteAfter ({ 10 }) }), "SMPTE time division has 0 ticks per frame", 0 },
        { "ZeroTicksPerQuarter", midiBytes (0, { noteAfter ({ 10 }) }), "time division is 0 ticks per quarter note", 0 },
        { "AnEscapeBeforeTheNote", midiBytes (480, { noteAfter ({ 0x83, 0x60 }, { 0, 0xf7, 3, 0x81, 0x82, 0xf7 }) }), "", 24000 },
        { "FortyThousandTracks", midiBytes (480, many), "", 24000 },
        { "TwoBytesAfterTheLastTrack", midiBytes (480, { noteAfter ({ 0x83, 0x60 }) }, -1, { 0, 0 }), "", 24000 },
        { "ATrackMissing", midiBytes (480, { noteAfter ({ 0x83, 0x60 }) }, 2), "not a standard MIDI file", 0 },
        { "AChunkOfAnotherKindBeforeTheTrack", midiBytes (480, { noteAfter ({ 0x83, 0x60 }) }, -1, {}, xtra), "", 24000 },
        { "AChunkOfAnotherKindForTheTrack", midiBytes (480, {}, 1, {}, xtra), "not a standard MIDI file", 0 },
        { "ATempoOfThreeBytes", midiBytes (480, { tempoThen ({ 0, 0xff, 0x51, 3, 0x0f, 0x42, 0x40 }) }), "", 48000 },
        { "ATempoOfTwoBytes", midiBytes (480, { tempoThen ({ 0, 0xff, 0x51, 2, 0x07, 0xa1 }) }), "", 24000 },
        { "ATempoOfNoByte", midiBytes (480, { tempoThen ({ 0, 0xff, 0x51, 0 }) }), "", 24000 },
        { "ATempoOfFourBytes", midiBytes (480, { tempoThen ({ 0, 0xff, 0x51, 4, 0x0f, 0x42, 0x40, 0 }) }), "", 24000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<quorvel::render::TimedEvent> events;
        const auto error = quorvel::render::readMidi (c.bytes.getData(), c.bytes.getSize(), 48000.0, events);
        if (juce::String (c.error).isNotEmpty())
        {
            EXPECT_TRUE (error.contains (c.error)) << error;
            continue;
        }
        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (events.size(), 1u);
        if (events.size() != 1)
            continue;
        EXPECT_EQ (events[0].frame, c.frame);
        EXPECT_TRUE (events[0].message().isNoteOn());
    }
}

// The size limits hold to the byte: a MIDI file of exactly 16 MiB and a
// state of exactly 1 MiB are read; one byte more is refused, in bytes where
// the rounded sizes would read alike.
TEST (SizeLimits, HoldToTheByte)
{
    Scratch scratch;
    // A MIDI file of one empty track, then a chunk of another kind to the end.
    const auto midi = scratch / "big.mid";
    {
        juce::FileOutputStream out (midi);
        out.write ("MThd", 4);
        out.writeIntBigEndian (6);
        for (const short v : { short (1), short (1), short (480) })
            out.writeShortBigEndian (v);
        out.write ("MTrk", 4);
        out.writeIntBigEndian (4);
        for (const int b : { 0, 0xff, 0x2f, 0 })
            out.writeByte (static_cast<char> (b));
        out.write ("XTRA", 4);
        out.writeIntBigEndian (static_cast<int> (quorvel::render::midiFileLimit - 34));
    }
    ASSERT_EQ (::truncate (midi.getFullPathName().toRawUTF8(), quorvel::render::midiFileLimit), 0);
    std::vector<quorvel::render::TimedEvent> events;
    EXPECT_TRUE (quorvel::render::readMidi (midi, 48000.0, events).isEmpty());
    ASSERT_EQ (::truncate (midi.getFullPathName().toRawUTF8(), quorvel::render::midiFileLimit + 1), 0);
    const auto refused = quorvel::render::readMidi (midi, 48000.0, events);
    EXPECT_TRUE (refused.contains ("it is 16777217 bytes, more than the 16777216 bytes")) << refused;

    // A saved state padded with spaces inside its text to exactly 1 MiB.
    QuorvelProcessor source;
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto pad = static_cast<int> (quorvel::render::stateLimit) - 9 - text.getNumBytesAsUTF8();
    text = text.replaceFirstOccurrenceOf ("<PARAM ", "<PARAM " + juce::String::repeatedString (" ", pad));
    juce::MemoryOutputStream state; // the text's length, the text, a closing zero
    state.writeInt (0x21324356);
    state.writeInt (static_cast<int> (text.getNumBytesAsUTF8()));
    state.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    ASSERT_EQ (state.getDataSize(), static_cast<size_t> (quorvel::render::stateLimit));
    ASSERT_TRUE ((scratch / "s.state").replaceWithData (state.getData(), state.getDataSize()));
    QuorvelProcessor exact;
    EXPECT_TRUE (quorvel::render::loadState (exact, scratch / "s.state").isEmpty())
        << quorvel::render::loadState (exact, scratch / "s.state");
    state.writeByte (0);
    ASSERT_TRUE ((scratch / "s.state").replaceWithData (state.getData(), state.getDataSize()));
    QuorvelProcessor over;
    EXPECT_TRUE (quorvel::render::loadState (over, scratch / "s.state").contains ("1048577 bytes, more than the 1048576 bytes"));
}

// Text nested deeper than any state is refused before it is parsed (the
// parser would recurse until the stack overflows).
TEST (StateFiles, DeepNestingIsRefusedUnparsed)
{
    Scratch scratch;
    juce::MemoryOutputStream state;
    const auto text = "<THE_QUORVEL>" + juce::String::repeatedString ("<a>", 40000);
    state.writeInt (0x21324356);
    state.writeInt (static_cast<int> (text.length()));
    state.write (text.toRawUTF8(), static_cast<size_t> (text.length() + 1));
    ASSERT_TRUE ((scratch / "deep.state").replaceWithData (state.getData(), state.getDataSize()));
    QuorvelProcessor p;
    const auto error = quorvel::render::loadState (p, scratch / "deep.state");
    EXPECT_TRUE (error.contains ("its elements nest deeper than a saved state")) << error;
}

} // namespace
