// WAV (RIFF, RF64) and AIFF (AIFF, AIFC): the chunks are walked with every
// length checked against the file's real size, and only the format and the
// sample data are looked at. Metadata chunks (markers, comments, iXML,
// pictures) are skipped unread, whatever they claim to hold.
//
// The audio is the data chunk's bytes and nothing else: a header that
// promises more frames than the chunk holds gets the frames that are there,
// never the bytes of a chunk that follows. The container's own size is not
// trusted (a recorder that never finished leaves it 0 or wrong), and a data
// size of 0xFFFFFFFF (a stream that was never closed) runs to the end of the
// file.
#include "InputDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::render
{

namespace
{
constexpr const char* supported =
    "WAV and AIFF are read as 8-, 16-, 24- or 32-bit integer or 32-bit float PCM, besides FLAC and Ogg Vorbis";

// More chunks than any recording has: a file of millions of empty chunks
// would be walked one read at a time.
constexpr int chunkLimit = 10000;

juce::uint32 le32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 le16 (const juce::uint8* p) { return juce::ByteOrder::littleEndianShort (p); }
juce::uint64 le64 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt64 (p); }
juce::uint32 be32 (const juce::uint8* p) { return juce::ByteOrder::bigEndianInt (p); }
juce::uint16 be16 (const juce::uint8* p) { return juce::ByteOrder::bigEndianShort (p); }

bool isId (const juce::uint8* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

bool pcmBits (int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

juce::String wavEncoding (juce::uint16 tag, int bits)
{
    switch (tag)
    {
        case 0x0001: return pcmBits (bits) ? "" : juce::String (bits) + "-bit integer";
        case 0x0003: return bits == 32 ? "" : juce::String (bits) + "-bit float";
        case 0x0002: return "Microsoft ADPCM";
        case 0x0011: return "IMA ADPCM";
        case 0x0006: return "A-law";
        case 0x0007: return juce::CharPointer_UTF8 ("\xce\xbc-law");
        case 0x0055: return "MP3";
        default: return "format " + juce::String::toHexString (tag).paddedLeft ('0', 4);
    }
}

// How the samples are stored, read from the format chunk.
struct Layout
{
    enum class Kind
    {
        unsignedInt, // 8-bit WAV
        signedInt,
        float32
    };
    Kind kind = Kind::signedInt;
    int bytes = 0; // per sample
    bool bigEndian = false;
    int channels = 0;
    double rate = 0.0;
};

// An IEEE 754 extended number as AIFF stores its rate; NaN for nonsense.
double extendedToDouble (const juce::uint8* p)
{
    const int exponent = ((p[0] & 0x7f) << 8) | p[1];
    juce::uint64 mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    if (exponent == 0x7fff)
        return std::nan ("");
    const auto value = std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

class Pcm final : public Decoder
{
public:
    Pcm (ByteSource& s, const Layout& l, juce::int64 start, juce::int64 frameCount)
        : source (s), layout (l), at (start), left (frameCount)
    {
        rate = l.rate;
        channels = l.channels;
        frameBytes = l.bytes * l.channels;
    }

    int decode (float* const* destination, int count) override
    {
        int done = 0;
        while (done < count && left > 0)
        {
            const auto frames = static_cast<int> (std::min<juce::int64> ({ count - done, left, bufferFrames }));
            const auto wanted = static_cast<size_t> (frames * frameBytes);
            const auto got = source.readAt (at, buffer, wanted);
            if (source.failed())
            {
                failure = juce::String ("reading failed: ") + juce::String (std::strerror (source.error()));
                return -1;
            }
            const auto whole = static_cast<int> (got / static_cast<size_t> (frameBytes));
            convert (destination, done, whole);
            done += whole;
            at += static_cast<juce::int64> (whole) * frameBytes;
            left -= whole;
            if (got < wanted)
            {
                left = 0; // the file ended (or shrank) before the chunk did
                break;
            }
        }
        return done;
    }

private:
    // Left-justified 32-bit integers, then the framework's scale; floats as
    // stored. One loop for each layout, chosen once per read.
    template <int bytes, bool bigEndian, Layout::Kind kind>
    static void convertAs (const juce::uint8* in, int frameBytes, float* out, int frames)
    {
        for (int i = 0; i < frames; ++i, in += frameBytes)
        {
            juce::uint32 raw = 0;
            for (int b = 0; b < bytes; ++b)
                raw |= static_cast<juce::uint32> (in[bigEndian ? b : bytes - 1 - b]) << (8 * (bytes - 1 - b));
            if constexpr (kind == Layout::Kind::float32)
            {
                std::memcpy (out + i, &raw, sizeof (float));
            }
            else
            {
                raw <<= 32 - 8 * bytes;
                if constexpr (kind == Layout::Kind::unsignedInt)
                    raw ^= 0x80000000u;
                out[i] = static_cast<float> (static_cast<juce::int32> (raw)) * fixedToFloat;
            }
        }
    }

    template <bool bigEndian>
    static void convertEndian (const Layout& l, const juce::uint8* in, int frameBytes, float* out, int frames)
    {
        using K = Layout::Kind;
        switch (l.bytes)
        {
            case 1:
                l.kind == K::unsignedInt ? convertAs<1, bigEndian, K::unsignedInt> (in, frameBytes, out, frames)
                                         : convertAs<1, bigEndian, K::signedInt> (in, frameBytes, out, frames);
                break;
            case 2: convertAs<2, bigEndian, K::signedInt> (in, frameBytes, out, frames); break;
            case 3: convertAs<3, bigEndian, K::signedInt> (in, frameBytes, out, frames); break;
            default:
                l.kind == K::float32 ? convertAs<4, bigEndian, K::float32> (in, frameBytes, out, frames)
                                     : convertAs<4, bigEndian, K::signedInt> (in, frameBytes, out, frames);
                break;
        }
    }

    void convert (float* const* destination, int offset, int frames) const
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = buffer + c * layout.bytes;
            if (layout.bigEndian)
                convertEndian<true> (layout, in, frameBytes, destination[c] + offset, frames);
            else
                convertEndian<false> (layout, in, frameBytes, destination[c] + offset, frames);
        }
    }

    static constexpr juce::int64 bufferFrames = 4096;
    ByteSource& source;
    Layout layout;
    juce::int64 at, left;
    int frameBytes = 0;
    juce::uint8 buffer[bufferFrames * 8] {};
};

// The chunks of a RIFF or FORM file: each one's id, where its body starts
// and the length it claims.
struct Chunk
{
    juce::uint8 id[4];
    juce::int64 body;
    juce::uint64 length;
};

// Walks the chunks from offset 12, calling `visit` on each until it returns
// false; the length field is read in the file's byte order.
template <typename Visit>
juce::String walk (ByteSource& source, bool bigEndian, Visit&& visit)
{
    juce::int64 at = 12;
    for (int n = 0; n < chunkLimit; ++n)
    {
        juce::uint8 head[8];
        if (at + 8 > source.size() || source.readAt (at, head, 8) < 8)
            return {};
        Chunk chunk {};
        std::memcpy (chunk.id, head, 4);
        chunk.body = at + 8;
        chunk.length = bigEndian ? be32 (head + 4) : le32 (head + 4);
        if (! visit (chunk))
            return {};
        at = chunk.body + static_cast<juce::int64> (chunk.length + (chunk.length & 1));
    }
    return "it has more than " + juce::String (chunkLimit) + " chunks";
}

juce::int64 framesIn (juce::int64 bytes, const Layout& l)
{
    return bytes / (l.bytes * l.channels);
}

// Counts and rates that the rendering refuses are checked by the caller;
// here only what is needed to read the bytes safely.
juce::String checkShape (const Layout& l)
{
    if (l.channels < 1 || l.channels > 2)
        return "has " + juce::String (l.channels) + " channels; only mono and stereo can be rendered";
    return {};
}

std::unique_ptr<Decoder> openWav (ByteSource& source, const juce::uint8* head, juce::String& why)
{
    const bool rf64 = isId (head, "RF64") || isId (head, "BW64");
    Layout layout;
    bool haveFormat = false, haveData = false;
    juce::uint64 ds64Data = 0;
    juce::int64 dataStart = 0;
    juce::uint64 dataLength = 0;
    juce::String fault;

    const auto error = walk (source, false, [&] (const Chunk& c)
    {
        if (isId (c.id, "ds64") && c.length >= 16)
        {
            juce::uint8 b[16];
            if (source.readAt (c.body, b, 16) == 16)
                ds64Data = le64 (b + 8);
        }
        else if (isId (c.id, "fmt ") && ! haveFormat)
        {
            juce::uint8 f[40] {};
            const auto length = static_cast<size_t> (std::min<juce::uint64> (c.length, sizeof f));
            if (c.length < 16 || source.readAt (c.body, f, length) < length)
            {
                fault = "its format chunk is " + juce::String (static_cast<juce::int64> (c.length))
                        + " bytes long, too short to say the format (16 at least)";
                return false;
            }
            auto tag = le16 (f);
            const int bits = le16 (f + 14);
            if (tag == 0xfffe)
            {
                // The sub-format's first two bytes name it, after a 22-byte extension.
                if (c.length < 40 || le16 (f + 16) < 22)
                {
                    fault = "its extensible format chunk does not say which format it extends";
                    return false;
                }
                tag = le16 (f + 24);
            }
            if (const auto encoding = wavEncoding (tag, bits); encoding.isNotEmpty())
            {
                fault = "its " + encoding + " encoding is not supported; " + supported;
                return false;
            }
            layout.channels = le16 (f + 2);
            layout.rate = le32 (f + 4);
            layout.bytes = bits / 8;
            layout.kind = tag == 3 ? Layout::Kind::float32 : (bits == 8 ? Layout::Kind::unsignedInt : Layout::Kind::signedInt);
            haveFormat = true;
        }
        else if (isId (c.id, "data") && ! haveData)
        {
            haveData = true;
            dataStart = c.body;
            dataLength = c.length;
            if (rf64 && c.length == 0xffffffffu && ds64Data != 0)
                dataLength = ds64Data;
            return ! haveFormat; // what follows the data matters only if the format is still to come
        }
        return true;
    });
    if (fault.isEmpty())
        fault = error;
    if (fault.isEmpty() && ! haveFormat)
        fault = "it has no format chunk";
    if (fault.isEmpty())
        fault = checkShape (layout);
    if (fault.isNotEmpty())
    {
        why = fault;
        return nullptr;
    }
    const auto available = std::max<juce::int64> (0, source.size() - dataStart);
    // A length of 0xFFFFFFFF is a stream never closed: the data runs to the end.
    const bool open = ! haveData || dataLength == 0xffffffffu;
    const auto claimed = open ? framesIn (available, layout)
                              : framesIn (static_cast<juce::int64> (std::min<juce::uint64> (dataLength, 1ull << 62)), layout);
    const auto held = std::min (claimed, framesIn (available, layout));
    if (! haveData || held <= 0)
    {
        why = "holds no audio";
        return nullptr;
    }
    auto decoder = std::make_unique<Pcm> (source, layout, dataStart, held);
    decoder->claimed = claimed;
    decoder->present = held;
    return decoder;
}

std::unique_ptr<Decoder> openAiff (ByteSource& source, const juce::uint8* head, juce::String& why)
{
    const bool compressedKind = isId (head + 8, "AIFC");
    Layout layout;
    layout.bigEndian = true;
    bool haveFormat = false, haveData = false;
    juce::uint32 frames = 0;
    juce::int64 dataStart = 0, dataLength = 0;
    juce::String fault;

    const auto error = walk (source, true, [&] (const Chunk& c)
    {
        if (isId (c.id, "COMM") && ! haveFormat)
        {
            juce::uint8 f[22] {};
            const size_t wanted = compressedKind ? 22 : 18;
            if (c.length < wanted || source.readAt (c.body, f, wanted) < wanted)
            {
                fault = "its COMM chunk is " + juce::String (static_cast<juce::int64> (c.length))
                        + " bytes long, too short to say the format";
                return false;
            }
            layout.channels = be16 (f);
            frames = be32 (f + 2);
            const int bits = be16 (f + 6);
            layout.rate = extendedToDouble (f + 8);
            juce::String type = "NONE";
            if (compressedKind)
                type = juce::String (reinterpret_cast<const char*> (f + 18), 4);
            const auto t = type.toLowerCase();
            juce::String encoding;
            if (t == "none" || t == "twos" || t == "sowt")
            {
                encoding = pcmBits (bits) ? "" : juce::String (bits) + "-bit integer";
                layout.bigEndian = t != "sowt";
            }
            else if (t == "fl32")
                layout.kind = Layout::Kind::float32;
            else if (t == "fl64")
                encoding = "64-bit float";
            else if (t == "ulaw")
                encoding = juce::CharPointer_UTF8 ("\xce\xbc-law");
            else if (t == "alaw")
                encoding = "A-law";
            else if (t == "ima4")
                encoding = "IMA ADPCM";
            else
                encoding = "\"" + juce::String (type).retainCharacters (
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                           + "\" compression";
            if (encoding.isNotEmpty())
            {
                fault = "its " + encoding + " encoding is not supported; " + supported;
                return false;
            }
            layout.bytes = layout.kind == Layout::Kind::float32 ? 4 : bits / 8;
            haveFormat = true;
        }
        else if (isId (c.id, "SSND") && ! haveData)
        {
            juce::uint8 s[8];
            if (c.length < 8 || source.readAt (c.body, s, 8) < 8)
                return true; // no room for the offset: no data here
            haveData = true;
            const auto offset = static_cast<juce::int64> (be32 (s));
            dataStart = c.body + 8 + offset;
            dataLength = static_cast<juce::int64> (c.length) - 8 - offset;
            if (c.length == 0xffffffffu)
                dataLength = source.size(); // never closed: to the end
        }
        return ! (haveFormat && haveData);
    });
    if (fault.isEmpty())
        fault = error;
    if (fault.isEmpty() && ! haveFormat)
        fault = "it has no COMM chunk";
    if (fault.isEmpty())
        fault = checkShape (layout);
    if (fault.isNotEmpty())
    {
        why = fault;
        return nullptr;
    }
    const auto available = std::max<juce::int64> (0, std::min (dataLength, source.size() - dataStart));
    const auto held = std::min<juce::int64> (frames, framesIn (available, layout));
    if (! haveData || held <= 0)
    {
        why = "holds no audio";
        return nullptr;
    }
    auto decoder = std::make_unique<Pcm> (source, layout, dataStart, held);
    decoder->claimed = frames;
    decoder->present = held;
    return decoder;
}
} // namespace

std::unique_ptr<Decoder> openPcm (ByteSource& source, juce::String& why)
{
    juce::uint8 head[12];
    if (source.readAt (0, head, 12) < 12)
        return nullptr;
    if ((isId (head, "RIFF") || isId (head, "RF64") || isId (head, "BW64")) && isId (head + 8, "WAVE"))
        return openWav (source, head, why);
    if (isId (head, "FORM") && (isId (head + 8, "AIFF") || isId (head + 8, "AIFC")))
        return openAiff (source, head, why);
    return nullptr;
}

} // namespace quorvel::render
