// The event input as a careless or hostile host fills it: sequences whose
// sizes lie are read no further than the bytes they hold (each buffer here
// ends where an unreadable page begins, so that a read past it crashes the
// test), what comes before a lie still counts and nothing after it does; and an event on a chunk's first frame is taken once, in its
// own chunk.
#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>

#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <functional>
#include <tuple>
#include <vector>

namespace
{
using P = QuorvelProcessor::Parameter;
using quorvel::test::Lv2Host;
using quorvel::test::UridMap;

// A sequence written byte by byte, as a host would lay it out, so that any
// size in it can be made to lie.
class Sequence
{
public:
    explicit Sequence (UridMap& map) : urids (map)
    {
        put<std::uint32_t> (0); // the sequence's size, filled in by bytes()
        put<std::uint32_t> (urids.id (LV2_ATOM__Sequence));
        // The time unit and padding, as a host that never sets them may
        // leave them.
        put<std::uint32_t> (0xdeadbeef);
        put<std::uint32_t> (0xdeadbeef);
    }

    // An event; the offset of its body's size.
    std::size_t event (std::int64_t frame, LV2_URID type, const std::vector<std::uint8_t>& body)
    {
        put (frame);
        const auto size = data.size();
        put (static_cast<std::uint32_t> (body.size()));
        put (type);
        data.insert (data.end(), body.begin(), body.end());
        pad();
        return size;
    }

    std::size_t midi (std::int64_t frame, std::vector<std::uint8_t> bytes)
    {
        return event (frame, urids.id (LV2_MIDI__MidiEvent), bytes);
    }

    // A time position object with the given properties (key, type, value
    // bytes); the offset of each property's value size lands in `sizes`.
    std::size_t position (std::int64_t frame, const std::vector<std::tuple<const char*, const char*, std::vector<std::uint8_t>>>& properties,
                          std::vector<std::size_t>* sizes = nullptr)
    {
        std::vector<std::uint8_t> body (8, 0);
        const auto otype = urids.id (LV2_TIME__Position);
        std::memcpy (body.data() + 4, &otype, 4);
        const auto bodyStart = data.size() + 16;
        for (const auto& [key, type, value] : properties)
        {
            const std::uint32_t header[4] = { urids.id (key), 0, static_cast<std::uint32_t> (value.size()), urids.id (type) };
            if (sizes != nullptr)
                sizes->push_back (bodyStart + body.size() + 8);
            const auto* bytes = reinterpret_cast<const std::uint8_t*> (header);
            body.insert (body.end(), bytes, bytes + sizeof (header));
            body.insert (body.end(), value.begin(), value.end());
            body.resize ((body.size() + 7) / 8 * 8, 0);
        }
        return event (frame, urids.id (LV2_ATOM__Blank), body);
    }

    template <typename T>
    void set (std::size_t at, T value)
    {
        std::memcpy (data.data() + at, &value, sizeof (T));
    }

    // The whole buffer: the sequence's size says what it holds, unless the
    // case has set one of its own; `spare` zero bytes follow, as in a host's
    // buffer larger than what it wrote.
    std::vector<std::uint8_t> bytes (std::size_t spare = 0) const
    {
        auto result = data;
        std::uint32_t size = 0;
        std::memcpy (&size, result.data(), 4);
        if (size == 0)
        {
            size = static_cast<std::uint32_t> (result.size() - 8);
            std::memcpy (result.data(), &size, 4);
        }
        result.resize (result.size() + spare, 0);
        return result;
    }

    std::size_t size() const { return data.size(); }

private:
    template <typename T>
    void put (T value)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (&value);
        data.insert (data.end(), bytes, bytes + sizeof (T));
    }
    void pad() { data.resize ((data.size() + 7) / 8 * 8, 0); }

    UridMap& urids;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> floatBytes (float value)
{
    std::vector<std::uint8_t> bytes (4);
    std::memcpy (bytes.data(), &value, 4);
    return bytes;
}

const std::vector<std::uint8_t> xUp { 0xB0, 20, 127 };  // the controller learned for X, to the top
const std::vector<std::uint8_t> yUp { 0xB0, 21, 127 };  // the one learned for Y
const auto bpm93 = std::make_tuple (LV2_TIME__beatsPerMinute, LV2_ATOM__Float, floatBytes (93.0f));
const auto barBeat = std::make_tuple (LV2_TIME__barBeat, LV2_ATOM__Float, floatBytes (1.0f));

// What the plug-in made of one run of a sequence.
struct Heard
{
    bool x = false, y = false;
    double bpm = 0.0;
};

// Bytes that end where a page that cannot be read begins: a read past them
// ends the test at once, in any build.
class GuardedBytes
{
public:
    explicit GuardedBytes (const std::vector<std::uint8_t>& bytes)
    {
        const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
        length = (bytes.size() + page - 1) / page * page + page;
        memory = static_cast<std::uint8_t*> (::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (memory == MAP_FAILED || ::mprotect (memory + length - page, page, PROT_NONE) != 0)
            throw std::runtime_error ("no guarded pages");
        // Atoms start on 8 bytes: a length that is not a multiple leaves a
        // few readable bytes behind it.
        start = memory + (length - page - (bytes.size() + 7) / 8 * 8);
        std::memcpy (start, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { ::munmap (memory, length); }
    GuardedBytes (const GuardedBytes&) = delete;
    GuardedBytes& operator= (const GuardedBytes&) = delete;

    void* data() const { return start; }

private:
    std::uint8_t* memory = nullptr;
    std::uint8_t* start = nullptr;
    std::size_t length = 0;
};

// One run of 256 frames with `buffer` as the event input, X and Y learned to
// controllers 20 and 21.
Heard runWith (Lv2Host& host, const std::vector<std::uint8_t>& buffer)
{
    host.port (P::ccX) = 20.0f;
    host.port (P::ccY) = 21.0f;
    const GuardedBytes guarded (buffer);
    host.descriptor->connect_port (host.handle, host.layout.events(), guarded.data());
    const std::vector<std::vector<float>> silence (1, std::vector<float> (256));
    auto out = silence;
    host.run (silence, out, 0, 256);
    host.descriptor->connect_port (host.handle, host.layout.events(), nullptr);
    Heard heard;
    heard.x = host.processor().raw[P::x]->load() == 1.0f;
    heard.y = host.processor().raw[P::y]->load() == 1.0f;
    if (const auto position = host.processor().getPlayHead()->getPosition())
        heard.bpm = position->getBpm().orFallback (0.0);
    return heard;
}

TEST (Lv2Events, AnObjectWhoseSizeRunsPastTheSequenceIsNotRead)
{
    // A time position at frame 10 whose body claims 256 MiB, in a sequence
    // that honestly holds that one event.
    UridMap map;
    Lv2Host host (quorvel::lv2::monoUri, 48000.0, { true, 256 }, &map);
    ASSERT_TRUE (host.ready());
    Sequence sequence (map);
    const auto size = sequence.position (10, { barBeat });
    sequence.set<std::uint32_t> (size, 0x10000000);
    const auto heard = runWith (host, sequence.bytes());
    EXPECT_EQ (heard.bpm, 0.0);

    // The plug-in goes on reading honest sequences.
    Sequence honest (map);
    honest.position (10, { barBeat, bpm93 });
    honest.midi (20, xUp);
    const auto later = runWith (host, honest.bytes());
    EXPECT_EQ (later.bpm, 93.0);
    EXPECT_TRUE (later.x);
}

struct Lie
{
    const char* name;
    std::function<std::vector<std::uint8_t> (UridMap&)> sequence;
    Heard heard; // what counts of it
};

TEST (Lv2Events, EverySizeThatLiesIsHeldAgainstWhatIsLeft)
{
    const Lie lies[] = {
        { "an event's size past the sequence's end, after an honest one",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (5, xUp);
              s.set<std::uint32_t> (s.position (10, { bpm93 }), 0x10000000);
              return s.bytes();
          },
          { true, false, 0.0 } },
        { "an object eight bytes longer than what is left of the sequence",
          [] (UridMap& m)
          {
              Sequence s (m);
              const auto at = s.position (10, { bpm93 });
              s.set<std::uint32_t> (at, static_cast<std::uint32_t> (s.size() - at - 8 + 8));
              return s.bytes();
          },
          { false, false, 0.0 } },
        { "an event's size past the end, with an honest one behind it",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.set<std::uint32_t> (s.midi (5, xUp), 0x7fffffff);
              s.midi (6, yUp);
              return s.bytes();
          },
          { false, false, 0.0 } },
        { "the sequence's size past the buffer, the rest of it cleared",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (5, xUp);
              s.set<std::uint32_t> (0, 0x00100000);
              return s.bytes (64);
          },
          { true, false, 0.0 } },
        { "the sequence's size past the buffer, the rest of it an older run's events",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (100, xUp);
              s.midi (3, yUp); // earlier than the one before it: not this run's
              s.set<std::uint32_t> (0, static_cast<std::uint32_t> (s.size() + 4096));
              return s.bytes (24);
          },
          { true, false, 0.0 } },
        { "a property's size past its object",
          [] (UridMap& m)
          {
              Sequence s (m);
              std::vector<std::size_t> sizes;
              s.position (10, { barBeat, bpm93 }, &sizes);
              s.set<std::uint32_t> (sizes[0], 0x1000);
              return s.bytes();
          },
          { false, false, 0.0 } },
        { "the tempo's value past its object, which ends inside the sequence",
          [] (UridMap& m)
          {
              Sequence s (m);
              std::vector<std::size_t> sizes;
              const auto at = s.position (10, { barBeat, bpm93 }, &sizes);
              s.set<std::uint32_t> (at, static_cast<std::uint32_t> (sizes[1] + 8 + 2 - (at + 8))); // two bytes of the value
              s.midi (20, xUp);
              return s.bytes();
          },
          { true, false, 0.0 } },
        { "an object too short for its own type",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (5, xUp);
              s.set<std::uint32_t> (s.position (10, { bpm93 }), 4);
              return s.bytes();
          },
          { true, false, 0.0 } },
        { "a MIDI event cut short by the sequence's end",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (5, yUp);
              s.midi (6, xUp);
              s.set<std::uint32_t> (0, static_cast<std::uint32_t> (s.size() - 8 - 8 + 1)); // one byte of the last
              auto bytes = s.bytes();
              bytes.resize (bytes.size() - 8 + 1);
              return bytes;
          },
          { false, true, 0.0 } },
        { "a MIDI event of two bytes",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (5, { 0xB0, 20 });
              s.midi (6, yUp);
              return s.bytes();
          },
          { false, true, 0.0 } },
        { "a sequence too short for its own header",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (5, xUp);
              s.set<std::uint32_t> (0, 4);
              return s.bytes();
          },
          { false, false, 0.0 } },
        { "a buffer that is not a sequence",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (5, xUp);
              s.set<std::uint32_t> (4, m.id (LV2_ATOM__Tuple));
              return s.bytes();
          },
          { false, false, 0.0 } },
        { "an honest sequence, for comparison",
          [] (UridMap& m)
          {
              Sequence s (m);
              s.midi (5, xUp);
              s.position (10, { barBeat, bpm93 });
              s.midi (200, yUp);
              return s.bytes();
          },
          { true, true, 93.0 } },
    };
    for (const auto& lie : lies)
    {
        SCOPED_TRACE (lie.name);
        UridMap map;
        Lv2Host host (quorvel::lv2::monoUri, 48000.0, { true, 256 }, &map);
        ASSERT_TRUE (host.ready());
        const auto heard = runWith (host, lie.sequence (map));
        EXPECT_EQ (heard.x, lie.heard.x);
        EXPECT_EQ (heard.y, lie.heard.y);
        EXPECT_EQ (heard.bpm, lie.heard.bpm);
    }
}

// An event on the first frame of a chunk (the host's run cut into chunks of
// its largest block) belongs to that chunk alone: taken once, never lost.
TEST (Lv2Events, AnEventOnAChunkBoundaryIsTakenOnceInItsOwnChunk)
{
    struct Case
    {
        int maxBlock;
        uint32_t run, frame;
    };
    for (const auto& c : { Case { 256, 1024, 256 }, Case { 256, 1024, 512 }, Case { 256, 1024, 768 },
                           Case { 128, 1000, 896 }, Case { 256, 1024, 0 }, Case { 100, 250, 200 } })
    {
        SCOPED_TRACE ("chunks of " + std::to_string (c.maxBlock) + ", run of " + std::to_string (c.run) + ", event at "
                      + std::to_string (c.frame));
        Lv2Host host (quorvel::lv2::monoUri, 48000.0, { true, c.maxBlock });
        ASSERT_TRUE (host.ready());
        ASSERT_EQ (host.plugin().chunk(), c.maxBlock);
        host.port (P::ccX) = 20.0f;
        host.port (P::triggerMode) = 2.0f; // pads only: the guitar fires nothing
        host.port (P::ccTouch) = 128.0f + 60.0f;
        const std::vector<std::vector<float>> guitar { std::vector<float> (c.run, 0.1f) };
        auto out = guitar;
        host.midi (c.frame, 0x90, 60, 100); // the pad pressed
        host.midi (c.frame, 0xB0, 20, 127);
        host.run (guitar, out, 0, c.run);
        EXPECT_EQ (host.processor().engine.punchCount.load(), 1);
        EXPECT_EQ (host.processor().raw[P::x]->load(), 1.0f);
        EXPECT_EQ (host.processor().raw[P::touch]->load(), 1.0f);
    }
}

} // namespace
