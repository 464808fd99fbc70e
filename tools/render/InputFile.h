// A recording opened for rendering, checked before a sample is read: a
// regular file, an encoding that is decoded here (the others named), mono or
// stereo, at a rate the engine runs sensibly.
//
// Its header may lie about its length (a file cut short, a streaming
// recorder's 0xFFFFFFFF, a FLAC stream whose frames go on after it): the
// audio is read as it is rendered, and reading reports where the file really
// ended. Nothing is sized from the header, so memory stays the same whatever
// the header claims. A stretch the decoder finds damaged is either rendered
// as silence at its own place (FLAC, whose frames say where they belong),
// with the stretch named afterwards, or ends the rendering with the place
// named (an Ogg Vorbis hole); audio after it is never moved.
//
// The file is read through the descriptor opened here, so a recording that
// is replaced on disk while it renders (a program saving atomically) is
// still read to the end as it was.
#pragma once

#include "InputDecoder.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace quorvel::render
{

constexpr double lowestRate = 8000.0, highestRate = 768000.0;

class InputFile
{
public:
    InputFile();
    ~InputFile();
    InputFile (const InputFile&) = delete;
    InputFile& operator= (const InputFile&) = delete;

    // An empty string, or the one line saying why the file cannot be rendered.
    juce::String open (const juce::File& file);

    double sampleRate() const { return decoder->rate; }
    int channels() const { return decoder->channels; }
    juce::int64 claimedFrames() const { return decoder->claimed; } // a hint for FLAC
    // The frames the file holds at most, as far as is known before reading.
    juce::int64 likelyFrames() const { return decoder->present >= 0 ? decoder->present : decoder->claimed; }

    // Reads the `count` frames from `start`, which is where the last read
    // ended (frame 0 first), into `destination` from frame 0. Returns how
    // many of them the file really holds: fewer only where it ends, before
    // or (FLAC) after the length its header claims (the rest of
    // `destination` is then silence); -1 when it cannot be read on, `error()`
    // saying why.
    int read (juce::AudioBuffer<float>& destination, juce::int64 start, int count);
    juce::String error() const;

    // The stretches that were damaged and rendered as silence, in order.
    const std::vector<Damage>& damage() const { return decoder->damage; }

private:
    juce::File name;
    juce::String failure;
    int fd = -1;
    std::unique_ptr<ByteSource> source;
    std::unique_ptr<Decoder> decoder;
    juce::int64 next = 0;
    bool ended = false;
};

// The note naming the damaged stretches of `file` that were rendered as
// silence, or an empty string.
juce::String damageNote (const juce::File& file, const std::vector<Damage>& damage, double rate);

} // namespace quorvel::render
