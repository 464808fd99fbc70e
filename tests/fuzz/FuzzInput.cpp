// Fuzz target: the renderer's reader on arbitrary bytes as a recording (WAV,
// AIFF, FLAC, Ogg Vorbis, whatever the bytes start like).
//
// The bytes become a file in memory, opened by its /proc path as the
// renderer opens a path. Opened, the recording must be renderable (mono or
// stereo, 8000 to 768000 Hz, some frames); read to its end in reads of a
// size the input chooses, it gives no more frames than its header claims,
// every read within its request, and the damaged stretches it names lie in
// order inside what it gave. Nothing may crash, hang or take memory after
// what a header says.
//
// Input: the first byte chooses the read size (1 to 65536 frames, in steps);
// the rest is the file.
#include "FuzzCheck.h"
#include "InputFile.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int chunk = 1 + (data[0] * data[0] * 257) % 65536;
    const int fd = ::memfd_create ("recording", MFD_CLOEXEC);
    FUZZ_CHECK (fd >= 0, "memfd_create failed");
    for (std::size_t at = 1; at < size;)
    {
        const auto n = ::write (fd, data + at, size - at);
        FUZZ_CHECK (n > 0, "writing the memory file failed");
        at += static_cast<std::size_t> (n);
    }

    {
        quorvel::render::InputFile input;
        const juce::File file ("/proc/self/fd/" + std::to_string (fd));
        if (input.open (file).isEmpty())
        {
            FUZZ_CHECK (input.channels() == 1 || input.channels() == 2, "%d channels", input.channels());
            FUZZ_CHECK (input.sampleRate() >= 8000.0 && input.sampleRate() <= 768000.0, "%g Hz", input.sampleRate());
            const auto claimed = input.claimedFrames();
            FUZZ_CHECK (claimed > 0, "opened with %lld frames", static_cast<long long> (claimed));
            juce::AudioBuffer<float> buffer (input.channels(), chunk);
            juce::int64 position = 0;
            while (position < claimed)
            {
                const auto wanted = static_cast<int> (std::min<juce::int64> (chunk, claimed - position));
                const auto got = input.read (buffer, position, wanted);
                if (got < 0)
                {
                    FUZZ_CHECK (input.error().isNotEmpty(), "a failed read without a reason");
                    break;
                }
                FUZZ_CHECK (got <= wanted, "read %d of %d", got, wanted);
                position += got;
                if (got < wanted)
                    break;
            }
            FUZZ_CHECK (position <= claimed, "%lld frames of %lld", static_cast<long long> (position),
                        static_cast<long long> (claimed));
            juce::int64 end = 0;
            for (const auto& d : input.damage())
            {
                FUZZ_CHECK (d.frames > 0 && d.start >= end && d.start + d.frames <= position,
                            "damage %lld+%lld after %lld within %lld", static_cast<long long> (d.start),
                            static_cast<long long> (d.frames), static_cast<long long> (end), static_cast<long long> (position));
                end = d.start + d.frames;
            }
        }
    }
    ::close (fd);
    return 0;
}
