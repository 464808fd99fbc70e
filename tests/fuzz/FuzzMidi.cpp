// Fuzz target: the renderer's MIDI reader on arbitrary bytes.
//
// Read or refused with a reason; read, every event is a message of one to
// three bytes, at a frame not before the one
// before it. Nothing may crash or hang, and memory stays a small multiple of
// the file's size.
#include "FuzzCheck.h"
#include "Midi.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::vector<quorvel::render::TimedEvent> events;
    const auto error = quorvel::render::readMidi (data, size, 48000.0, events);
    if (error.isNotEmpty())
        return 0;
    juce::int64 last = 0;
    for (const auto& e : events)
    {
        FUZZ_CHECK (e.size >= 1 && e.size <= 3, "an event of %d bytes", e.size);
        FUZZ_CHECK (e.frame >= last, "frame %lld after %lld", static_cast<long long> (e.frame), static_cast<long long> (last));
        last = e.frame;
    }
    return 0;
}
