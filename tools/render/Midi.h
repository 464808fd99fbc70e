// A standard MIDI file as the renderer plays it: every channel event of every
// track at its frame, in time order.
//
// The file is checked (a regular file, at most `midiFileLimit` bytes) and
// read once. Each message is parsed by the framework's own MIDI message
// reader, in the framework's order (its running status, its sorting of
// note-offs before note-ons on one tick), so every event is the one the
// framework's MidiFile would give. What differs is the bookkeeping: an event
// is kept in 16 bytes instead of an object on the heap, and ticks become
// seconds in one pass over the tempo map with the very arithmetic of the
// framework's conversion (which walks the whole map for every event).
// Reading is linear in the events and its memory a small multiple of the
// file's size.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace quorvel::render
{

constexpr juce::int64 midiFileLimit = 16 * 1024 * 1024;

// One MIDI event at a frame of the rendering: a channel or short system
// message of at most three bytes (meta events and system exclusive are not
// played).
struct TimedEvent
{
    juce::int64 frame;
    juce::uint8 bytes[3];
    juce::uint8 size;

    juce::MidiMessage message() const { return juce::MidiMessage (bytes, size); }
};

// Every channel event of every track, in time order (tracks merged by time,
// the file's order kept within a frame), at its frame at `sampleRate`; an
// empty string or what went wrong.
juce::String readMidi (const juce::File& file, double sampleRate, std::vector<TimedEvent>& events);

// The same from the file's bytes.
juce::String readMidi (const void* data, size_t size, double sampleRate, std::vector<TimedEvent>& events);

// Appends `event` at `sample` to `buffer`, whose events all lie at or before
// it: the buffer the framework's addEvent would make, without its search
// from the start for every event.
void appendInOrder (juce::MidiBuffer& buffer, const TimedEvent& event, int sample);

} // namespace quorvel::render
