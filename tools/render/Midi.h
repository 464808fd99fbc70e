// A standard MIDI file as the renderer plays it: every channel event of every
// track at its frame, in time order.
//
// The file is checked (a regular file, at most `midiFileLimit` bytes) and
// read once into memory; the framework parses the tracks, and the ticks are
// turned into seconds here in one pass over the tempo map (the framework's
// own conversion walks the whole map for every event), with the very same
// arithmetic, so every event lands on the frame it always did. Memory is a
// fixed multiple of the file's size.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace quorvel::render
{

constexpr juce::int64 midiFileLimit = 16 * 1024 * 1024;

// One MIDI event at a frame of the rendering.
struct TimedEvent
{
    juce::int64 frame;
    juce::MidiMessage message;
};

// Every channel event of every track, in time order (tracks merged by time,
// the file's order kept within a frame), at its frame at `sampleRate`; an
// empty string or what went wrong.
juce::String readMidi (const juce::File& file, double sampleRate, std::vector<TimedEvent>& events);

// Appends `message` at `sample` to `buffer`, whose events all lie at or
// before it: the buffer the framework's addEvent would make, without its
// search from the start for every event.
void appendInOrder (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sample);

} // namespace quorvel::render
