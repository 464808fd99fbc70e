// The decoders behind InputFile: one for WAV and AIFF (parsed here, chunk by
// chunk, without the metadata a renderer never needs), one for FLAC (the
// codec's own decoder, which reports every damaged frame) and one for Ogg
// Vorbis (which reports holes and chained streams). Each reads through a
// ByteSource, the opened file descriptor: a file replaced or renamed on disk
// meanwhile is still the file that was opened, and a read that returns
// nothing ends the file instead of being tried again.
//
// Samples come out exactly as the framework's readers give them, so that an
// undamaged file renders to the same bits: integers left-justified to 32
// bits and scaled by 1 / 0x7fffffff, float samples as they are stored.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace quorvel::render
{

// The file, read at any offset with pread: no state to lose when a decoder
// seeks, and its size taken once, so that every size in a header can be
// checked against what is really there.
class ByteSource
{
public:
    explicit ByteSource (int fileDescriptor, juce::int64 size) : fd (fileDescriptor), bytes (size) {}

    // Reads up to `count` bytes at `offset`; the number read (fewer at the
    // end of the file or after an error, which `failed` then tells).
    size_t readAt (juce::int64 offset, void* destination, size_t count);

    juce::int64 size() const { return bytes; }
    bool failed() const { return errorCode != 0; }
    int error() const { return errorCode; }

private:
    int fd;
    juce::int64 bytes;
    int errorCode = 0;
};

// A stretch of the file's frames that could not be decoded and was rendered
// as silence at its own place.
struct Damage
{
    juce::int64 start, frames;
};

class Decoder
{
public:
    virtual ~Decoder() = default;

    // Decodes the next `count` frames into `destination` (one pointer per
    // channel); returns the number decoded, fewer only at the end of what
    // the file holds, or -1 when it cannot go on (`failure` says why).
    virtual int decode (float* const* destination, int count) = 0;

    double rate = 0.0;
    int channels = 0;
    juce::int64 claimed = 0; // the length the header gives
    juce::int64 present = -1; // the frames there really are, where known without decoding
    juce::String failure;
    std::vector<Damage> damage;
};

// Each returns a decoder, or nullptr with `why` set to the reason the file
// cannot be rendered (without the file's name), or nullptr with `why` empty
// when the file is not of its kind at all.
std::unique_ptr<Decoder> openPcm (ByteSource& source, juce::String& why);
std::unique_ptr<Decoder> openFlac (ByteSource& source, juce::String& why);
std::unique_ptr<Decoder> openVorbis (ByteSource& source, juce::String& why);

// The framework's fixed-point scale.
constexpr float fixedToFloat = 1.0f / static_cast<float> (0x7fffffff);

} // namespace quorvel::render
