#include "InputFile.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace quorvel::render
{

namespace
{
juce::String quoted (const juce::File& f)
{
    return "\"" + f.getFullPathName() + "\"";
}

const char* const supported =
    "WAV and AIFF are read as 8-, 16-, 24- or 32-bit integer or 32-bit float PCM, besides FLAC and Ogg Vorbis";

juce::uint32 le32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 le16 (const juce::uint8* p) { return juce::ByteOrder::littleEndianShort (p); }
juce::uint32 be32 (const juce::uint8* p) { return juce::ByteOrder::bigEndianInt (p); }
juce::uint16 be16 (const juce::uint8* p) { return juce::ByteOrder::bigEndianShort (p); }

juce::String wavEncoding (juce::uint16 tag, int bits)
{
    switch (tag)
    {
        case 0x0001: return (bits == 8 || bits == 16 || bits == 24 || bits == 32) ? "" : juce::String (bits) + "-bit integer";
        case 0x0003: return bits == 32 ? "" : juce::String (bits) + "-bit float";
        case 0x0002: return "Microsoft ADPCM";
        case 0x0011: return "IMA ADPCM";
        case 0x0006: return "A-law";
        case 0x0007: return juce::CharPointer_UTF8 ("\xce\xbc-law");
        case 0x0055: return "MP3";
        default: return "format " + juce::String::toHexString (tag).paddedLeft ('0', 4);
    }
}

juce::String aiffEncoding (const juce::String& type, int bits)
{
    const auto t = type.toLowerCase();
    if (t == "none" || t == "sowt" || t == "twos")
        return (bits == 8 || bits == 16 || bits == 24 || bits == 32) ? "" : juce::String (bits) + "-bit integer";
    if (t == "fl32")
        return "";
    if (t == "fl64")
        return "64-bit float";
    if (t == "ulaw")
        return juce::CharPointer_UTF8 ("\xce\xbc-law");
    if (t == "alaw")
        return "A-law";
    if (t == "ima4")
        return "IMA ADPCM";
    return "\"" + type + "\" compression";
}
} // namespace

juce::String unsupportedEncoding (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MemoryBlock head;
    if (! in.openedOk())
        return {};
    in.readIntoMemoryBlock (head, 65536);
    const auto* d = static_cast<const juce::uint8*> (head.getData());
    const auto size = head.getSize();
    if (size < 12)
        return {};
    const auto id = [d] (size_t at) { return juce::String (reinterpret_cast<const char*> (d + at), 4); };

    if ((id (0) == "RIFF" || id (0) == "RF64") && id (8) == "WAVE")
        for (size_t at = 12; at + 8 <= size;)
        {
            const auto length = le32 (d + at + 4);
            if (id (at) == "fmt " && at + 24 <= size)
            {
                auto tag = le16 (d + at + 8);
                const int bits = le16 (d + at + 22);
                if (tag == 0xfffe && at + 34 <= size)
                    tag = le16 (d + at + 32); // the sub-format's first two bytes name it
                return wavEncoding (tag, bits);
            }
            at += 8 + length + (length & 1);
        }
    if (id (0) == "FORM" && (id (8) == "AIFF" || id (8) == "AIFC"))
        for (size_t at = 12; at + 8 <= size;)
        {
            const auto length = be32 (d + at + 4);
            if (id (at) == "COMM" && at + 26 <= size)
            {
                const int bits = be16 (d + at + 14);
                if (id (8) == "AIFF" || at + 30 > size)
                    return aiffEncoding ("NONE", bits);
                return aiffEncoding (id (at + 26), bits);
            }
            at += 8 + length + (length & 1);
        }
    return {};
}

// The reader's view of the file, telling where reading ran into its end: the
// bytes a read asked for and did not get.
class InputFile::Watch : public juce::InputStream
{
public:
    explicit Watch (const juce::File& file) : in (file) {}
    bool openedOk() const { return in.openedOk(); }

    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    bool isExhausted() override
    {
        const auto exhausted = in.isExhausted();
        askedAtEnd = askedAtEnd || exhausted;
        return exhausted;
    }
    juce::int64 getPosition() override { return in.getPosition(); }
    bool setPosition (juce::int64 p) override { return in.setPosition (p); }
    int read (void* dest, int bytes) override
    {
        const auto got = in.read (dest, bytes);
        if (got < bytes)
        {
            missing += bytes - std::max (got, 0);
            if (got <= 0)
                ranDry = true;
        }
        return got;
    }

    juce::int64 missing = 0; // bytes asked for beyond the end
    bool ranDry = false;     // a read found nothing left at all
    bool askedAtEnd = false; // the decoder asked whether the end was reached, and it was

private:
    juce::FileInputStream in;
};

InputFile::InputFile()
{
    formats.registerBasicFormats();
}

InputFile::~InputFile() = default;

juce::String InputFile::open (const juce::File& file)
{
    const auto cannot = "cannot read " + quoted (file) + ": ";
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return cannot + (errno == EACCES ? "permission denied" : "no such file");
    if (S_ISDIR (st.st_mode))
        return cannot + "it is a folder";
    if (! S_ISREG (st.st_mode))
        return cannot + "it is not a regular file (a FIFO, device or socket); give a recording on disk";

    auto stream = std::make_unique<Watch> (file);
    if (! stream->openedOk())
        return cannot + "permission denied or unreadable";
    const auto header = unsupportedEncoding (file);
    if (header.isNotEmpty())
        return cannot + "its " + header + " encoding is not supported; " + supported;

    auto* watched = stream.get();
    reader.reset (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return cannot + "not a WAV, AIFF, FLAC or Ogg Vorbis file";
    watch = watched; // owned by the reader now
    // Opening reads here and there (a decoder looks for the length at the
    // end); only reading the audio counts.
    watch->missing = 0;
    watch->ranDry = false;
    watch->askedAtEnd = false;

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return quoted (file) + " has " + juce::String (reader->numChannels & 0xffffu)
               + " channels; only mono and stereo can be rendered";
    if (! (reader->sampleRate >= lowestRate && reader->sampleRate <= highestRate))
        return quoted (file) + " has a sample rate of " + juce::String (reader->sampleRate) + " Hz; only "
               + juce::String (lowestRate) + " to " + juce::String (highestRate) + " Hz can be rendered";
    if (reader->lengthInSamples <= 0)
        return quoted (file) + " holds no audio";

    const auto name = reader->getFormatName();
    uncompressed = name.containsIgnoreCase ("WAV") || name.containsIgnoreCase ("AIFF");
    bytesPerFrame = static_cast<int> (reader->numChannels * reader->bitsPerSample / 8);
    return {};
}

int InputFile::read (juce::AudioBuffer<float>& destination, juce::int64 start, int count)
{
    if (endedEarly)
    {
        destination.clear (0, count);
        return 0;
    }
    watch->missing = 0;
    const bool endBefore = watch->ranDry || watch->askedAtEnd;
    reader->read (&destination, 0, count, start, true, true);
    if (uncompressed)
    {
        // These readers ask for exactly the bytes of the frames wanted.
        const auto lacking = (watch->missing + bytesPerFrame - 1) / std::max (1, bytesPerFrame);
        endedEarly = lacking > 0;
        return count - static_cast<int> (std::min<juce::int64> (count, lacking));
    }
    // The FLAC decoder asks whether the file has ended only when a frame
    // needs bytes that are not there: the file was cut, and decoding stopped
    // at the last whole frame. The Ogg decoder reads ahead, so finding the
    // end near it is normal; well before it, the file was cut. What follows
    // the last decoded frame is the reader's silence.
    constexpr juce::int64 readAhead = 1 << 17;
    if (endBefore || ! (watch->askedAtEnd || (watch->ranDry && start + count + readAhead < reader->lengthInSamples)))
        return count;
    endedEarly = true;
    int last = count;
    while (last > 0)
    {
        bool silent = true;
        for (int c = 0; c < destination.getNumChannels() && silent; ++c)
            silent = destination.getSample (c, last - 1) == 0.0f;
        if (! silent)
            break;
        --last;
    }
    return last;
}

} // namespace quorvel::render
