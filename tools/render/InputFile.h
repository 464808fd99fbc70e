// A recording opened for rendering, checked before a sample is read: a
// regular file, an encoding the framework decodes (the others named), mono or
// stereo, at a rate the engine runs sensibly.
//
// Its header may lie about its length (a file cut short, a streaming
// recorder's 0xFFFFFFFF): the audio is read as it is rendered, and reading
// reports where the file really ended. Nothing is sized from the header, so
// memory stays the same whatever the header claims.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace quorvel::render
{

constexpr double lowestRate = 8000.0, highestRate = 768000.0;

class InputFile
{
public:
    InputFile();
    ~InputFile();

    // An empty string, or the one line saying why the file cannot be rendered.
    juce::String open (const juce::File& file);

    double sampleRate() const { return reader->sampleRate; }
    int channels() const { return static_cast<int> (reader->numChannels); }
    juce::int64 claimedFrames() const { return reader->lengthInSamples; }

    // Reads `count` frames from `start` into `destination` (from frame 0).
    // Returns how many of them the file really holds: fewer only where it
    // ended before its header said; the rest of `destination` is silence.
    int read (juce::AudioBuffer<float>& destination, juce::int64 start, int count);

    class Watch;

private:
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    Watch* watch = nullptr; // the reader's stream, owned by the reader
    bool uncompressed = false, endedEarly = false;
    int bytesPerFrame = 0;
};

// What a WAV or AIFF header says about an encoding the framework cannot
// decode ("u-law", "64-bit float" ...), or an empty string.
juce::String unsupportedEncoding (const juce::File& file);

} // namespace quorvel::render
