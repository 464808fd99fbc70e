// Reads the project's test recordings: PCM WAV (16, 24 or 32 bits) or 32-bit
// float, plain or extensible, any channel count. For tests that link nothing
// but the engine; a file it cannot read gives an empty take.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvel::test
{

struct WavTake
{
    double rate = 0;
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

inline WavTake readWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<unsigned char> d ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Reads a little-endian number of up to four bytes, highest byte first: 0x44 0xAC gives
    // 0xAC44, which is 44100. It checks no bounds, so callers must know that the bytes are there.
    const auto le = [&d] (std::size_t at, int bytes)
    {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | d[at + static_cast<std::size_t> (i)];
        return v;
    };
    WavTake take;
    if (d.size() < 12 || std::memcmp (d.data(), "RIFF", 4) != 0 || std::memcmp (d.data() + 8, "WAVE", 4) != 0)
        return take;
    int format = 0, count = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= d.size();)
    {
        const std::size_t size = le (at + 4, 4), body = at + 8;
        // A chunk that claims more bytes than the file holds ends the read here, which keeps the
        // reads in its body within the data.
        if (body + size > d.size())
            return {};
        if (std::memcmp (d.data() + at, "fmt ", 4) == 0 && size >= 16)
        {
            format = static_cast<int> (le (body, 2));
            count = static_cast<int> (le (body + 2, 2));
            take.rate = le (body + 4, 4);
            bits = static_cast<int> (le (body + 14, 2));
            // Extensible files keep the real format code in the first two bytes of the sub-format,
            // at offset 24, hence the need for 26 bytes.
            if (format == 0xFFFE && size >= 26)
                format = static_cast<int> (le (body + 24, 2));
        }
        else if (std::memcmp (d.data() + at, "data", 4) == 0)
        {
            const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
            // A data chunk that comes before any format chunk also fails here, since count is
            // still 0. Past this point a frame has at least two bytes, so the division below is
            // never by zero.
            if (count < 1 || take.rate <= 0 || ! (pcm || (format == 3 && bits == 32)))
                return {};
            const auto bytes = static_cast<std::size_t> (bits / 8), step = bytes * static_cast<std::size_t> (count);
            // Rounds down, so an incomplete last frame is dropped.
            const std::size_t frames = size / step;
            take.channels.assign (static_cast<std::size_t> (count), std::vector<float> (frames));
            for (std::size_t f = 0; f < frames; ++f)
                for (std::size_t c = 0; c < static_cast<std::size_t> (count); ++c)
                {
                    const std::size_t p = body + f * step + c * bytes;
                    float v;
                    // The shift puts the sample's sign bit at bit 31 whatever its width, so one
                    // divisor serves all three: 16-bit 0x4000 becomes 0x40000000 and gives 0.5,
                    // 0x8000 gives -1.0.
                    if (pcm)
                        v = static_cast<float> (static_cast<std::int32_t> (le (p, static_cast<int> (bytes)) << (32 - bits))
                                                / 2147483648.0);
                    else
                    {
                        const std::uint32_t u = le (p, 4);
                        std::memcpy (&v, &u, sizeof v);
                    }
                    take.channels[c][f] = v;
                }
            return take;
        }
        // Chunks start at even offsets, so an odd size is followed by a padding byte: a 5-byte
        // body at 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return {};
}

} // namespace quorvel::test
