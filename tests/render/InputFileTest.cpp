// The renderer's reader: the very samples of the framework's readers for an
// undamaged file of every encoding read; hostile and damaged files refused or
// read without a crash, a hang, invented audio or audio moved from its place.
#include "ProgramRig.h"
#include "InputFile.h"

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ostream>

namespace
{
using namespace quorvel::test;
using quorvel::render::InputFile;

// Bytes built by hand, so that a header can lie.
struct Bytes
{
    // Open to the tests, which also shorten it directly to cut a file off.
    std::vector<juce::uint8> b;
    // Returns the object itself, as the other builders do, so that a header reads as one chain of
    // calls in file order. `p` must not point into `b`, whose bytes may move while it grows.
    Bytes& raw (const void* p, size_t n)
    {
        const auto* c = static_cast<const juce::uint8*> (p);
        b.insert (b.end(), c, c + n);
        return *this;
    }
    // Takes exactly four characters, so a shorter identifier needs its padding spelled out, as in
    // "fmt ".
    Bytes& id (const char* s) { return raw (s, 4); }
    // Low byte first, as RIFF wants it: le (48000, 4) gives 80 bb 00 00. `n` may be at most 4,
    // because a shift by 32 bits or more is undefined.
    Bytes& le (juce::uint32 v, int n)
    {
        for (int i = 0; i < n; ++i)
            b.push_back (static_cast<juce::uint8> (v >> (8 * i)));
        return *this;
    }
    // High byte first, for AIFF: be (48000, 4) gives 00 00 bb 80. The same limit of 4 bytes holds.
    Bytes& be (juce::uint32 v, int n)
    {
        for (int i = n; --i >= 0;)
            b.push_back (static_cast<juce::uint8> (v >> (8 * i)));
        return *this;
    }
    Bytes& fill (size_t n, juce::uint8 v)
    {
        b.insert (b.end(), n, v);
        return *this;
    }
    Bytes& append (const Bytes& o) { return raw (o.b.data(), o.b.size()); }
    size_t size() const { return b.size(); }
    // Replaces what the file held before, so a test can write one name again and again. It returns
    // nothing and therefore ends a chain.
    void write (const juce::File& f) const { ASSERT_TRUE (f.replaceWithData (b.data(), b.size())); }
};

// A 16-bit mono sine, as little- or big-endian bytes.
Bytes sine16 (int frames, bool bigEndian)
{
    Bytes d;
    for (int i = 0; i < frames; ++i)
    {
        // The sine is cut toward zero to a signed value before it becomes unsigned, since
        // converting a negative double straight to an unsigned type is undefined. For i = 1, 460.5
        // becomes 460, stored as 01 cc or cc 01.
        const auto v = static_cast<juce::uint16> (static_cast<juce::int16> (8000.0 * std::sin (i * 0.0576)));
        bigEndian ? d.be (v, 2) : d.le (v, 2);
    }
    return d;
}

// The value the reader has to give for frame i of sine16, so both must keep the same formula. The
// 16 bits go to the top of a 32-bit integer (460 becomes 30146560) and are scaled by the
// renderer's own factor, which allows an exact comparison. The shift is done unsigned because the
// sample may be negative.
float sineSample (int i)
{
    const auto v = static_cast<juce::int16> (8000.0 * std::sin (i * 0.0576));
    return static_cast<float> (static_cast<juce::int32> (static_cast<juce::uint32> (static_cast<juce::uint16> (v)) << 16))
           * quorvel::render::fixedToFloat;
}

// Builds a 16-bit mono file at 48000 Hz around `data`. A riffSize of 1 stands for the true size;
// other values, 0 included, are written as given. dataSize is written unchecked, so it may
// disagree with `data`. Chunks in `before` land between the format and the data.
Bytes wav16 (const Bytes& data, juce::uint32 riffSize, juce::uint32 dataSize, const Bytes& before = {})
{
    Bytes fmt;
    fmt.le (1, 2).le (1, 2).le (48000, 4).le (96000, 4).le (2, 2).le (16, 2);
    Bytes body;
    body.id ("WAVE").id ("fmt ").le (16, 4).append (fmt).append (before).id ("data").le (dataSize, 4).append (data);
    Bytes file;
    // With 1000 frames and nothing in `before`, the true size is 4 + 24 + 8 + 2000 = 2036: the
    // RIFF identifier and the size field do not count.
    file.id ("RIFF").le (riffSize == 1 ? static_cast<juce::uint32> (body.size()) : riffSize, 4).append (body);
    return file;
}

// An AIFF file whose COMM claims `frames` and which holds `chunks` as given.
Bytes aiff16 (juce::uint32 frames, const Bytes& chunks)
{
    Bytes comm;
    // One channel, the frame count, 16 bits, then the rate as an 80-bit float in three pieces:
    // 0xbb800000 / 2^31 is 1.46484375, and the exponent 0x400e scales it by 2^15 to 48000.
    // Together they are COMM's 18 bytes.
    comm.be (1, 2).be (frames, 4).be (16, 2).be (0x400e, 2).be (0xbb800000, 4).be (0, 4);
    Bytes body;
    body.id ("AIFF").id ("COMM").be (static_cast<juce::uint32> (comm.size()), 4).append (comm).append (chunks);
    Bytes file;
    file.id ("FORM").be (static_cast<juce::uint32> (body.size()), 4).append (body);
    return file;
}

// An AIFC file of 16-bit mono whose COMM names the compression `type`.
Bytes aifc16 (juce::uint32 frames, const char* type, const Bytes& chunks)
{
    Bytes comm;
    comm.be (1, 2).be (frames, 4).be (16, 2).be (0x400e, 2).be (0xbb800000, 4).be (0, 4).id (type).be (0, 2);
    Bytes body;
    body.id ("AIFC").id ("FVER").be (4, 4).be (0xa2805140, 4).id ("COMM").be (static_cast<juce::uint32> (comm.size()), 4);
    body.append (comm).append (chunks);
    Bytes file;
    file.id ("FORM").be (static_cast<juce::uint32> (body.size()), 4).append (body);
    return file;
}

// The sound data, after `offset` bytes that its header says to pass over.
Bytes ssnd (const Bytes& data, juce::uint32 offset = 0)
{
    Bytes s;
    s.id ("SSND").be (static_cast<juce::uint32> (data.size() + 8 + offset), 4).be (offset, 4).be (0, 4);
    return s.fill (offset, 0x7f).append (data);
}

// Everything the reader gives, to the end, in reads of `chunk` frames.
struct Read
{
    // Empty when the file was read to its end. Otherwise it is the reason from open or from a
    // failed read, and the audio and the damage stay empty.
    juce::String error;
    juce::AudioBuffer<float> audio;
    // The length the reader reports on opening; it can exceed the number of frames in `audio`.
    juce::int64 claimed = 0;
    std::vector<quorvel::render::Damage> damage;
};

// Runs open, then read until it gives fewer frames than asked, then joins the parts. 48000 frames
// in reads of 10000 take four full reads and one of 8000; a length that is a multiple of `chunk`
// takes one more read, which gives 0.
Read readAll (const juce::File& file, int chunk = 10000)
{
    Read r;
    InputFile in;
    r.error = in.open (file);
    if (r.error.isNotEmpty())
        return r;
    r.claimed = in.claimedFrames();
    // Made after open has succeeded, because the number of channels comes from the file.
    juce::AudioBuffer<float> part (in.channels(), chunk);
    std::vector<juce::AudioBuffer<float>> parts;
    juce::int64 at = 0;
    for (;;)
    {
        const auto got = in.read (part, at, chunk);
        // A negative count is a failure, not the end: what was read so far is dropped and the
        // reason returned.
        if (got < 0)
        {
            r.error = in.error();
            return r;
        }
        // `part` is filled anew by the next read, so its valid frames are copied out first.
        juce::AudioBuffer<float> copy (in.channels(), got);
        for (int c = 0; c < in.channels(); ++c)
            copy.copyFrom (c, 0, part, c, 0, got);
        parts.push_back (copy);
        at += got;
        if (got < chunk)
            break;
    }
    // Sized by the frames that came, not by the claimed length, which a hostile header can set to
    // billions.
    r.audio.setSize (in.channels(), static_cast<int> (at));
    int to = 0;
    for (const auto& p : parts)
    {
        for (int c = 0; c < in.channels(); ++c)
            r.audio.copyFrom (c, to, p, c, 0, p.getNumSamples());
        to += p.getNumSamples();
    }
    // Asked for after the last read, when the reader has been through the whole file.
    r.damage = in.damage();
    return r;
}

// What the framework's reader gives for the whole file.
juce::AudioBuffer<float> frameworkRead (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        // ASSERT_NE cannot be used in a function that returns a value. The failure is recorded
        // here, and the caller gets an empty buffer.
        ADD_FAILURE() << "the framework cannot read " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// An existing file is deleted because FileOutputStream would write on at its end. The writer
// finishes the file when it is destroyed, so the file is complete once this returns. `quality`
// picks an entry of the format's own list of compression settings, and formats without one ignore
// it.
void writeWith (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio, int bits,
                int quality = 0)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        new juce::FileOutputStream (file), 48000.0, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, quality));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

struct Encoding
{
    const char* name;
    // Chooses the writer in the test as well as the file's name.
    const char* extension;
    int bits;
    int channels;
};

void PrintTo (const Encoding& e, std::ostream* os) { *os << e.name; }

class ReadsAsTheFramework : public ::testing::TestWithParam<Encoding>
{
};

// The rendering of an undamaged file stays bit-exact with the processor fed
// by the framework's readers only if every sample is the one they give.
TEST_P (ReadsAsTheFramework, EverySampleOfAnUndamagedFile)
{
    const auto& e = GetParam();
    Scratch scratch;
    // 1.3 s are 62400 frames: two reads of up to 32768, or 80 full reads of 777 and one of 240.
    auto audio = guitar (48000.0, e.channels, 1.3);
    audio.applyGain (1.6f); // a few samples past full scale, as a hot recording has
    const auto file = scratch / (juce::String ("in") + e.extension).toRawUTF8();
    const juce::String ext (e.extension);
    // The last branch takes whatever is none of the first three, so an encoding with a new
    // extension needs a branch of its own.
    if (ext == ".wav")
    {
        juce::WavAudioFormat f;
        writeWith (f, file, audio, e.bits);
    }
    else if (ext == ".aiff")
    {
        juce::AiffAudioFormat f;
        writeWith (f, file, audio, e.bits);
    }
    else if (ext == ".flac")
    {
        juce::FlacAudioFormat f;
        writeWith (f, file, audio, e.bits, 5);
    }
    else
    {
        juce::OggVorbisAudioFormat f;
        writeWith (f, file, audio, e.bits, 4);
    }
    // The file is written once and read back twice. Comparing with the framework's reading instead
    // of with `audio` leaves out what the encoding itself changes: clipping, rounding and Ogg
    // Vorbis's losses.
    const auto expected = frameworkRead (file);
    // Two read sizes show that the place where one read ends and the next begins leaves no trace
    // in the samples.
    for (const int chunk : { 32768, 777 })
    {
        SCOPED_TRACE (chunk);
        const auto got = readAll (file, chunk);
        ASSERT_TRUE (got.error.isEmpty()) << got.error;
        EXPECT_EQ (got.claimed, expected.getNumSamples());
        EXPECT_TRUE (got.damage.empty());
        EXPECT_TRUE (sameSamples (got.audio, expected));
    }
}

const Encoding encodings[] = {
    { "Wav8", ".wav", 8, 1 },     { "Wav16", ".wav", 16, 2 },     { "Wav24", ".wav", 24, 1 },
    { "Wav32", ".wav", 32, 2 },   { "Aiff8", ".aiff", 8, 1 },     { "Aiff16", ".aiff", 16, 2 },
    { "Aiff24", ".aiff", 24, 2 }, { "Flac16", ".flac", 16, 2 },
    { "Flac24", ".flac", 24, 1 }, { "OggStereo", ".ogg", 16, 2 }, { "OggMono", ".ogg", 16, 1 },
};

INSTANTIATE_TEST_SUITE_P (Encodings, ReadsAsTheFramework, ::testing::ValuesIn (encodings),
                          [] (const ::testing::TestParamInfo<Encoding>& info) { return std::string (info.param.name); });

// Samples are compared as bytes: a NaN is unequal even to itself, so a comparison of floats would
// fail on the right answer.
TEST (ReadsAsTheFramework, FloatWavAndItsNonFiniteSamples)
{
    Scratch scratch;
    auto audio = guitar (48000.0, 2, 0.2);
    audio.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 200, std::numeric_limits<float>::infinity());
    // The 32 bits make this a float file, which can hold the two special values; the integer
    // encodings cannot.
    writeWav (scratch / "f.wav", audio, 48000.0, 32);
    const auto got = readAll (scratch / "f.wav");
    ASSERT_TRUE (got.error.isEmpty()) << got.error;
    const auto expected = frameworkRead (scratch / "f.wav");
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (std::memcmp (got.audio.getReadPointer (c, i), expected.getReadPointer (c, i), sizeof (float)), 0)
                << "channel " << c << " frame " << i;
}

// Files whose headers lie or hold what no recording needs: read as far as
// their audio really goes, or refused with the reason.
struct Hostile
{
    const char* name;
    // Called inside the test, so the bytes of a case are built when that case runs.
    std::function<Bytes()> make;
    const char* error;   // empty: read
    // Neither length is looked at when `error` is set, and the refused cases give 0 for both.
    int frames;          // read
    juce::int64 claimed; // the header's length
};

void PrintTo (const Hostile& h, std::ostream* os) { *os << h.name; }

class HostileHeaders : public ::testing::TestWithParam<Hostile>
{
};

TEST_P (HostileHeaders, AreReadAsFarAsTheirAudioGoesOrRefused)
{
    const auto& c = GetParam();
    Scratch scratch;
    // The AIFF cases get the name in.wav as well, so they pass only if the format is told from the
    // content and not from the extension.
    c.make().write (scratch / "in.wav");
    const auto got = readAll (scratch / "in.wav");
    if (juce::String (c.error).isNotEmpty())
    {
        EXPECT_TRUE (got.error.contains (c.error)) << got.error;
        return;
    }
    ASSERT_TRUE (got.error.isEmpty()) << got.error;
    EXPECT_EQ (got.claimed, c.claimed);
    // Fatal on a mismatch, because the loop below reads c.frames samples from the buffer.
    ASSERT_EQ (got.audio.getNumSamples(), c.frames);
    // Every frame is the sine's: nothing from a header or another chunk.
    for (int i = 0; i < c.frames; ++i)
        ASSERT_EQ (got.audio.getSample (0, i), sineSample (i)) << "frame " << i;
}

// 40000 unclosed tags make a chunk of 120000 bytes. It lies ahead of the data chunk, so the reader
// has to get past it to reach the audio.
Bytes deepIxml()
{
    Bytes x;
    for (int i = 0; i < 40000; ++i)
        x.raw ("<a>", 3);
    Bytes chunk;
    chunk.id ("iXML").le (static_cast<juce::uint32> (x.size()), 4).append (x);
    return wav16 (sine16 (4800, false), 1, 9600, chunk);
}

// Each chunk is 2 bytes long, and those 2 bytes claim 65535 entries. A reader that believed the
// count would run through the chunks after it and into SSND.
Bytes marks()
{
    Bytes m;
    for (int i = 0; i < 100; ++i)
        m.id (i % 2 == 0 ? "MARK" : "COMT").be (2, 4).be (65535, 2);
    return aiff16 (4800, m.append (ssnd (sine16 (4800, true))));
}

// COMM claims 2000 frames more than SSND holds, and the ANNO chunk follows right behind. Reading
// on to COMM's length would turn its bytes into audio, which the comparison with the sine would
// show.
Bytes aiffTrailing()
{
    Bytes anno;
    anno.id ("ANNO").be (1060, 4).fill (1060, 'x');
    return aiff16 (50000, ssnd (sine16 (48000, true)).append (anno));
}

// The 14 bytes stop after the block size, so the bits per sample are missing. The data chunk is
// sound, which leaves the format chunk as the one reason to refuse.
Bytes shortFmt()
{
    Bytes body;
    body.id ("WAVE").id ("fmt ").le (14, 4).le (1, 2).le (1, 2).le (48000, 4).le (96000, 4).le (2, 2).id ("data").le (200, 4).fill (200, 1);
    Bytes file;
    return file.id ("RIFF").le (static_cast<juce::uint32> (body.size()), 4).append (body);
}

// 0xfffe says that the real format stands in an extension, but the extension's size is given as 0.
// A complete one adds 22 bytes, for a chunk of 40.
Bytes extensibleWithoutExtension()
{
    Bytes body;
    body.id ("WAVE").id ("fmt ").le (18, 4).le (0xfffe, 2).le (1, 2).le (48000, 4).le (96000, 4).le (2, 2).le (16, 2).le (0, 2);
    body.id ("data").le (200, 4).fill (200, 1);
    Bytes file;
    return file.id ("RIFF").le (static_cast<juce::uint32> (body.size()), 4).append (body);
}

// 8-bit WAV samples are unsigned with 128 as their middle, so this is silence. Both sizes are
// 0xffffffff, as in a file that was never closed, and 3000 bytes of one byte per frame are 3000
// frames.
Bytes eightBitStream()
{
    Bytes fmt;
    fmt.le (1, 2).le (1, 2).le (48000, 4).le (48000, 4).le (1, 2).le (8, 2);
    Bytes body;
    body.id ("WAVE").id ("fmt ").le (16, 4).append (fmt).id ("data").le (0xffffffffu, 4).fill (3000, 128);
    Bytes file;
    return file.id ("RIFF").le (0xffffffffu, 4).append (body);
}

// The data comes first, so its place has to be remembered until the format that explains it has
// been read.
Bytes formatAfterData()
{
    Bytes fmt;
    fmt.le (1, 2).le (1, 2).le (48000, 4).le (96000, 4).le (2, 2).le (16, 2);
    Bytes body;
    body.id ("WAVE").id ("data").le (2000, 4).append (sine16 (1000, false)).id ("fmt ").le (16, 4).append (fmt);
    Bytes file;
    return file.id ("RIFF").le (static_cast<juce::uint32> (body.size()), 4).append (body);
}

// An empty chunk is just its 8-byte header, so 20000 of them take 160000 bytes and go well past
// the 10000 chunks the reader accepts.
Bytes manyChunks()
{
    Bytes junk;
    for (int i = 0; i < 20000; ++i)
        junk.id ("JUNK").le (0, 4);
    return wav16 (sine16 (100, false), 1, 200, junk);
}

const Hostile hostile[] = {
    { "DeepIxmlIsSkippedUnread", deepIxml, "", 4800, 4800 },
    { "RiffSizeZero", [] { return wav16 (sine16 (48000, false), 0, 96000); }, "", 48000, 48000 },
    { "RiffSizeTooSmall", [] { return wav16 (sine16 (1000, false), 100, 2000); }, "", 1000, 1000 },
    { "DataRunsPastTheFile", [] { return wav16 (sine16 (1000, false), 1, 40000); }, "", 1000, 20000 },
    { "DataSizeOfAStreamNeverClosed", [] { return wav16 (sine16 (700, false), 0xffffffffu, 0xffffffffu); }, "", 700, 700 },
    { "ShortFormatChunk", shortFmt, "its format chunk is 14 bytes long, too short to say the format (16 at least)", 0, 0 },
    { "ExtensibleWithoutItsExtension", extensibleWithoutExtension, "its extensible format chunk does not say which format it extends", 0, 0 },
    { "ThousandsOfChunks", manyChunks, "it has more than 10000 chunks", 0, 0 },
    { "FormatAfterTheData", formatAfterData, "", 1000, 1000 },
    { "AiffMarkersClaimingThousands", marks, "", 4800, 4800 },
    { "AiffCommClaimsMoreThanSsndHolds", aiffTrailing, "", 48000, 50000 },
    { "AiffCommFramesOverTwoToThe31", [] { return aiff16 (0x90000000u, ssnd (sine16 (3000, true))); }, "", 3000, 0x90000000ll },
    { "AiffWithoutSsnd", [] { return aiff16 (48000, {}); }, "holds no audio", 0, 0 },
    { "AiffSsndWithAnOffset", [] { return aiff16 (3000, ssnd (sine16 (3000, true), 6)); }, "", 3000, 3000 },
    { "AifcTwosIsBigEndian", [] { return aifc16 (3000, "twos", ssnd (sine16 (3000, true))); }, "", 3000, 3000 },
    { "AifcSowtIsLittleEndian", [] { return aifc16 (3000, "sowt", ssnd (sine16 (3000, false))); }, "", 3000, 3000 },
    { "AifcSowtWithAnOffset", [] { return aifc16 (3000, "sowt", ssnd (sine16 (3000, false), 2)); }, "", 3000, 3000 },
};

INSTANTIATE_TEST_SUITE_P (Files, HostileHeaders, ::testing::ValuesIn (hostile),
                          [] (const ::testing::TestParamInfo<Hostile>& info) { return std::string (info.param.name); });

// Where a FLAC file's first frame starts: after the last metadata block.
size_t flacAudioStart (const juce::MemoryBlock& data)
{
    const auto* b = static_cast<const juce::uint8*> (data.getData());
    size_t at = 4;
    for (bool last = false; ! last;)
    {
        last = (b[at] & 0x80) != 0;
        at += 4 + ((size_t (b[at + 1]) << 16) | (size_t (b[at + 2]) << 8) | b[at + 3]);
    }
    return at;
}

// An AIFF cut right after its SSND header holds no frame at all.
TEST (HostileHeaders, HeadersWithoutAFrameHoldNoAudio)
{
    Scratch scratch;
    auto whole = aiff16 (48000, ssnd (sine16 (48000, true)));
    whole.b.resize (whole.size() - 96000);
    whole.write (scratch / "cut.aif");
    EXPECT_TRUE (readAll (scratch / "cut.aif").error.contains ("holds no audio"));

    // A FLAC file whose metadata is all there is.
    juce::FlacAudioFormat flac;
    writeWith (flac, scratch / "x.flac", guitar (48000.0, 1, 1.0), 16, 5);
    juce::MemoryBlock data;
    ASSERT_TRUE ((scratch / "x.flac").loadFileAsData (data));
    ASSERT_TRUE ((scratch / "cut.flac").replaceWithData (data.getData(), flacAudioStart (data)));
    EXPECT_TRUE (readAll (scratch / "cut.flac").error.contains ("holds no audio")) << readAll (scratch / "cut.flac").error;
}

// One flipped bit in the middle of a FLAC file: the frames it damaged are
// silent and named, every other frame is where it was.
TEST (DamagedFlac, LeavesSilenceAtItsPlaceAndMovesNothing)
{
    Scratch scratch;
    juce::FlacAudioFormat flac;
    const auto audio = guitar (48000.0, 2, 5.0);
    writeWith (flac, scratch / "ok.flac", audio, 24, 5);
    // The undamaged file, read the same way, is the reference for the samples outside the damage.
    const auto ok = readAll (scratch / "ok.flac");
    ASSERT_TRUE (ok.error.isEmpty());
    juce::MemoryBlock data;
    ASSERT_TRUE ((scratch / "ok.flac").loadFileAsData (data));
    for (const double where : { 0.3, 0.5, 0.77 })
    {
        SCOPED_TRACE (where);
        // A fresh copy for each place, so that the flipped bits do not add up.
        auto bytes = data;
        static_cast<juce::uint8*> (bytes.getData())[static_cast<size_t> (static_cast<double> (bytes.getSize()) * where)] ^= 0x10;
        ASSERT_TRUE ((scratch / "bad.flac").replaceWithData (bytes.getData(), bytes.getSize()));
        const auto bad = readAll (scratch / "bad.flac");
        ASSERT_TRUE (bad.error.isEmpty()) << bad.error;
        // The length must not change: a frame that was dropped instead of silenced would shorten
        // the audio and move what follows.
        ASSERT_EQ (bad.audio.getNumSamples(), ok.audio.getNumSamples());
        // Without a named stretch the check below would ask for the undamaged samples everywhere.
        ASSERT_FALSE (bad.damage.empty());
        // Inside a named stretch: silence. Outside: the very samples.
        std::vector<bool> named (static_cast<size_t> (ok.audio.getNumSamples()), false);
        // A stretch counts frames across both channels, and its end is exclusive: start 4096 with
        // 4096 frames covers 4096 to 8191.
        for (const auto& d : bad.damage)
            for (auto i = d.start; i < d.start + d.frames; ++i)
                named[static_cast<size_t> (i)] = true;
        for (int i = 0; i < ok.audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (bad.audio.getSample (c, i), named[static_cast<size_t> (i)] ? 0.0f : ok.audio.getSample (c, i))
                    << "frame " << i << " channel " << c;
    }
}

// FLAC's checksums: CRC-8 (polynomial 0x07) over a frame header, CRC-16
// (0x8005) over a whole frame.
unsigned flacCrc (const juce::uint8* p, size_t n, int bits, unsigned polynomial)
{
    unsigned crc = 0;
    const unsigned top = 1u << (bits - 1), mask = (1u << bits) - 1;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= static_cast<unsigned> (p[i]) << (bits - 8);
        for (int b = 0; b < 8; ++b)
            crc = ((crc & top) != 0 ? (crc << 1) ^ polynomial : crc << 1) & mask;
    }
    return crc;
}

// A FLAC file's bytes, its frames found by their headers: the encoder numbers
// the frames of its fixed block size 0, 1, 2 ... (one byte up to 127) and
// gives every frame the first one's channel and sample codes.
struct FlacBytes
{
    std::vector<juce::uint8> b;
    std::vector<size_t> frames; // where each starts

    explicit FlacBytes (const juce::MemoryBlock& m)
        : b (static_cast<const juce::uint8*> (m.getData()), static_cast<const juce::uint8*> (m.getData()) + m.getSize())
    {
        const auto first = flacAudioStart (m);
        frames.push_back (first);
        for (size_t i = first + 1; i + 16 <= b.size() && frames.size() < 128; ++i)
            if (b[i] == 0xff && b[i + 1] == 0xf8 && b[i + 3] == b[first + 3] && b[i + 4] == frames.size()
                && flacCrc (b.data() + i, headerLength (i) - 1, 8, 0x07) == b[i + headerLength (i) - 1])
                frames.push_back (i);
    }
    // The bytes of the header at `at` whose number takes one byte.
    size_t headerLength (size_t at) const
    {
        const int size = b[at + 2] >> 4, rate = b[at + 2] & 0x0f;
        return 6 + (size == 6 ? 1 : size == 7 ? 2 : 0) + (rate == 12 ? 1 : rate >= 13 && rate <= 14 ? 2 : 0);
    }
    // The same frames numbered by their first sample, as a stream of
    // variable block size numbers them (every frame of 4096 but the last).
    void numberBySample()
    {
        std::vector<juce::uint8> out (b.begin(), b.begin() + static_cast<std::ptrdiff_t> (frames[0]));
        for (size_t k = 0; k < frames.size(); ++k)
        {
            const auto start = frames[k], end = k + 1 < frames.size() ? frames[k + 1] : b.size();
            const auto header = headerLength (start);
            std::vector<juce::uint8> frame { 0xff, 0xf9, b[start + 2], b[start + 3] };
            const auto sample = static_cast<juce::uint32> (k * 4096);
            int more = 0; // the sample number coded as UTF-8 is: the first byte keeps 7, 5, 4 ... bits
            while (sample >> (6 * more) >= (more == 0 ? 0x80u : 0x40u >> more))
                ++more;
            frame.push_back (static_cast<juce::uint8> ((more == 0 ? 0 : 0xff00 >> (more + 1)) | sample >> (6 * more)));
            for (int i = more; --i >= 0;)
                frame.push_back (static_cast<juce::uint8> (0x80 | ((sample >> (6 * i)) & 0x3f)));
            frame.insert (frame.end(), b.begin() + static_cast<std::ptrdiff_t> (start + 5), b.begin() + static_cast<std::ptrdiff_t> (start + header - 1));
            frame.push_back (static_cast<juce::uint8> (flacCrc (frame.data(), frame.size(), 8, 0x07)));
            frame.insert (frame.end(), b.begin() + static_cast<std::ptrdiff_t> (start + header), b.begin() + static_cast<std::ptrdiff_t> (end - 2));
            const auto crc = flacCrc (frame.data(), frame.size(), 16, 0x8005);
            frame.push_back (static_cast<juce::uint8> (crc >> 8));
            frame.push_back (static_cast<juce::uint8> (crc));
            frames[k] = out.size();
            out.insert (out.end(), frame.begin(), frame.end());
        }
        b = out;
    }
    // The stream information's block sizes and 36-bit length.
    void blockSizes (int smallest, int largest)
    {
        b[8] = static_cast<juce::uint8> (smallest >> 8), b[9] = static_cast<juce::uint8> (smallest);
        b[10] = static_cast<juce::uint8> (largest >> 8), b[11] = static_cast<juce::uint8> (largest);
    }
    void length (juce::uint64 samples)
    {
        b[21] = static_cast<juce::uint8> ((b[21] & 0xf0) | (samples >> 32));
        for (int i = 0; i < 4; ++i)
            b[static_cast<size_t> (22 + i)] = static_cast<juce::uint8> (samples >> (24 - 8 * i));
    }
    // Frames `first` to `last` taken out (from the end first, so the offsets hold).
    void cut (size_t first, size_t last)
    {
        b.erase (b.begin() + static_cast<std::ptrdiff_t> (frames[first]), b.begin() + static_cast<std::ptrdiff_t> (frames[last + 1]));
    }
    void fill (size_t frame, juce::uint8 value)
    {
        std::fill (b.begin() + static_cast<std::ptrdiff_t> (frames[frame]), b.begin() + static_cast<std::ptrdiff_t> (frames[frame + 1]), value);
    }
};

// FLAC streams whose stream information lies or whose frames went missing:
// every frame the file holds is read, one after another, and every missing
// one is silence of its length at its own place, named; stretches are named
// apart unless they touch.
struct FlacCase
{
    const char* name;
    std::function<void (FlacBytes&)> edit;
    juce::int64 claimed;
    std::vector<quorvel::render::Damage> damaged; // in blocks of 4096 frames
};

void PrintTo (const FlacCase& c, std::ostream* os) { *os << c.name; }

class LyingFlac : public ::testing::TestWithParam<FlacCase>
{
};

TEST_P (LyingFlac, IsReadFrameByFrameWithTheMissingOnesSilentAtTheirPlace)
{
    const auto& c = GetParam();
    Scratch scratch;
    juce::FlacAudioFormat flac;
    writeWith (flac, scratch / "ok.flac", guitar (48000.0, 2, 2.0), 16, 5);
    const auto ok = readAll (scratch / "ok.flac");
    ASSERT_TRUE (ok.error.isEmpty()) << ok.error;
    ASSERT_EQ (ok.audio.getNumSamples(), 96000);
    juce::MemoryBlock data;
    ASSERT_TRUE ((scratch / "ok.flac").loadFileAsData (data));
    FlacBytes bytes (data);
    ASSERT_EQ (bytes.frames.size(), 24u); // 23 of 4096 frames and one of 1792
    ASSERT_EQ (bytes.b[8] << 8 | bytes.b[9], 4096); // the block size the cases count in
    c.edit (bytes);
    ASSERT_TRUE ((scratch / "in.flac").replaceWithData (bytes.b.data(), bytes.b.size()));

    const auto got = readAll (scratch / "in.flac", 3000);
    ASSERT_TRUE (got.error.isEmpty()) << got.error;
    EXPECT_EQ (got.claimed, c.claimed);
    ASSERT_EQ (got.audio.getNumSamples(), ok.audio.getNumSamples());
    std::vector<quorvel::render::Damage> expected;
    for (const auto& d : c.damaged)
        expected.push_back ({ d.start * 4096, d.frames * 4096 });
    ASSERT_EQ (got.damage.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (got.damage[i].start, expected[i].start) << "stretch " << i;
        EXPECT_EQ (got.damage[i].frames, expected[i].frames) << "stretch " << i;
    }
    std::vector<bool> named (static_cast<size_t> (ok.audio.getNumSamples()), false);
    for (const auto& d : expected)
        std::fill_n (named.begin() + d.start, d.frames, true);
    for (int i = 0; i < ok.audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (got.audio.getSample (ch, i), named[static_cast<size_t> (i)] ? 0.0f : ok.audio.getSample (ch, i))
                << "frame " << i << " channel " << ch;
}

const FlacCase lyingFlacs[] = {
    { "BlockSizesThatDisagree", [] (FlacBytes& f) { f.blockSizes (1024, 8192); }, 96000, {} },
    { "AFixedBlockSizeOfAnotherLength", [] (FlacBytes& f) { f.blockSizes (1024, 1024); }, 96000, {} },
    { "ALengthShorterThanTheFrames", [] (FlacBytes& f) { f.length (48000); }, 48000, {} },
    { "TheFirstFrameCutOut", [] (FlacBytes& f) { f.cut (0, 0); }, 96000, { { 0, 1 } } },
    { "AFrameCutOut", [] (FlacBytes& f) { f.cut (3, 3); }, 96000, { { 3, 1 } } },
    { "AFrameCutOutWhereBlockSizesDisagree", [] (FlacBytes& f) { f.cut (3, 3); f.blockSizes (1024, 8192); }, 96000, { { 3, 1 } } },
    { "AFrameCutOutWhereTheBlockSizeIsWrong", [] (FlacBytes& f) { f.cut (3, 3); f.blockSizes (1024, 1024); }, 96000, { { 3, 1 } } },
    { "TwoFramesCutOutSideBySide", [] (FlacBytes& f) { f.cut (3, 4); }, 96000, { { 3, 2 } } },
    { "TwoFramesCutOutApart", [] (FlacBytes& f) { f.cut (5, 5); f.cut (3, 3); }, 96000, { { 3, 1 }, { 5, 1 } } },
    { "AFrameOfZeros", [] (FlacBytes& f) { f.fill (3, 0); }, 96000, { { 3, 1 } } },
    { "AFrameOfSyncCodes", [] (FlacBytes& f) { f.fill (3, 0xff); }, 96000, { { 3, 1 } } },
    { "AFrameWhoseChecksumFails", [] (FlacBytes& f) { f.b[(f.frames[3] + f.frames[4]) / 2] ^= 0x10; }, 96000, { { 3, 1 } } },
    { "NumberedBySample", [] (FlacBytes& f) { f.numberBySample(); }, 96000, {} },
    { "NumberedBySampleWithAFrameCutOut", [] (FlacBytes& f) { f.numberBySample(); f.cut (3, 3); }, 96000, { { 3, 1 } } },
    { "NumberedBySampleWithTheLastButOneCutOut", [] (FlacBytes& f) { f.numberBySample(); f.cut (22, 22); }, 96000, { { 22, 1 } } },
    { "TwoFramesWhoseChecksumsFailApart", [] (FlacBytes& f) { for (const size_t k : { 3, 5 }) f.b[(f.frames[k] + f.frames[k + 1]) / 2] ^= 0x10; },
      96000, { { 3, 1 }, { 5, 1 } } },
};

INSTANTIATE_TEST_SUITE_P (Streams, LyingFlac, ::testing::ValuesIn (lyingFlacs),
                          [] (const ::testing::TestParamInfo<FlacCase>& info) { return std::string (info.param.name); });

// Chains of Ogg Vorbis streams: one layout plays through; another rate or
// channel count is refused before a sample is read.
TEST (OggChains, PlayThroughOnlyWithOneLayout)
{
    Scratch scratch;
    juce::OggVorbisAudioFormat ogg;
    struct Link
    {
        const char* name;
        double rate;
        int channels;
    };
    // Encodes half a second in the given layout and returns the file's bytes, ready to be joined
    // to another stream.
    const auto make = [&] (const Link& l)
    {
        const auto f = scratch / l.name;
        f.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> w (ogg.createWriterFor (new juce::FileOutputStream (f), l.rate,
                                                                          static_cast<unsigned int> (l.channels), 16, {}, 4));
        EXPECT_NE (w, nullptr);
        const auto audio = guitar (l.rate, l.channels, 0.5);
        w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        // The writer finishes the stream when it is destroyed, so it has to go before the file is
        // loaded.
        w.reset();
        juce::MemoryBlock m;
        f.loadFileAsData (m);
        return m;
    };
    const Link stereo { "s.ogg", 48000.0, 2 }, mono { "m.ogg", 48000.0, 1 }, other { "o.ogg", 44100.0, 2 };
    const struct
    {
        const char* name;
        Link first, second;
        const char* error;
    } chains[] = {
        { "SameLayout", stereo, stereo, "" },
        { "StereoThenMono", stereo, mono, "stream 2 is 48000 Hz mono, stream 1 48000 Hz stereo" },
        { "AnotherRate", stereo, other, "stream 2 is 44100 Hz stereo, stream 1 48000 Hz stereo" },
    };
    for (const auto& chain : chains)
    {
        SCOPED_TRACE (chain.name);
        // Ogg streams are chained by simply putting one file's bytes after the other's.
        auto bytes = make (chain.first);
        bytes.append (make (chain.second).getData(), make (chain.second).getSize());
        ASSERT_TRUE ((scratch / "chain.ogg").replaceWithData (bytes.getData(), bytes.getSize()));
        const auto got = readAll (scratch / "chain.ogg");
        if (juce::String (chain.error).isEmpty())
        {
            EXPECT_TRUE (got.error.isEmpty()) << got.error;
            // Half a second twice: 24000 + 24000 frames. A reader that stopped at the end of the
            // first stream would give 24000.
            EXPECT_EQ (got.audio.getNumSamples(), 48000);
            EXPECT_TRUE (sameSamples (got.audio, frameworkRead (scratch / "chain.ogg")));
        }
        else
            EXPECT_TRUE (got.error.contains (chain.error)) << got.error;
    }
}

// A damaged Ogg page cannot be placed: the file is refused at that point,
// never rendered with what follows moved up.
TEST (OggHoles, AreRefusedWithThePlace)
{
    Scratch scratch;
    juce::OggVorbisAudioFormat ogg;
    writeWith (ogg, scratch / "ok.ogg", guitar (48000.0, 2, 4.0), 16, 4);
    juce::MemoryBlock data;
    ASSERT_TRUE ((scratch / "ok.ogg").loadFileAsData (data));
    // An Ogg page carries a checksum, so one flipped bit is enough to make the whole page invalid.
    // In four seconds of audio, the middle of the file is far from the stream's headers.
    static_cast<juce::uint8*> (data.getData())[data.getSize() / 2] ^= 0x01;
    ASSERT_TRUE ((scratch / "bad.ogg").replaceWithData (data.getData(), data.getSize()));
    const auto got = readAll (scratch / "bad.ogg");
    EXPECT_TRUE (got.error.contains ("it is damaged at ")) << got.error;
}

// A recording replaced on disk while it is read (a program saving it
// atomically) is read to its end as it was opened.
TEST (ReplacedWhileRead, IsReadAsItWasOpened)
{
    Scratch scratch;
    const auto audio = guitar (48000.0, 2, 3.0);
    const struct
    {
        const char* name;
        std::function<void (const juce::File&)> write;
    } formats[] = {
        { "in.flac", [&] (const juce::File& f) { juce::FlacAudioFormat x; writeWith (x, f, audio, 24, 5); } },
        { "in.wav", [&] (const juce::File& f) { writeWav (f, audio, 48000.0, 24); } },
        { "in.ogg", [&] (const juce::File& f) { juce::OggVorbisAudioFormat x; writeWith (x, f, audio, 16, 4); } },
    };
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.name);
        const auto file = scratch / format.name;
        format.write (file);
        // Read to the end before the file is replaced, as the standard for the second reading.
        const auto expected = readAll (file);
        InputFile in;
        ASSERT_TRUE (in.open (file).isEmpty());
        juce::AudioBuffer<float> got (2, expected.audio.getNumSamples());
        juce::AudioBuffer<float> part (2, 4096);
        int at = 0;
        while (at < got.getNumSamples())
        {
            // Asks for no more than is left: 144000 frames take 35 reads of 4096 and one of 640.
            const auto n = in.read (part, at, std::min (4096, got.getNumSamples() - at));
            // Also ends the loop: a read that gave 0 frames would leave `at` where it is for good.
            ASSERT_GT (n, 0);
            for (int c = 0; c < 2; ++c)
                got.copyFrom (c, at, part, c, 0, n);
            at += n;
            // Reached after two full reads, with part of the file read and most of it still to
            // come.
            if (at == 8192)
            {
                // Something else, saved over it the way editors save.
                writeWav (scratch / "other.wav", guitar (48000.0, 1, 0.1), 48000.0, 16);
                // rename puts the new file under the old name in one step. The old content stays
                // on disk for as long as a descriptor holds it open, so a reader that opened the
                // path again would get the short mono file instead.
                ASSERT_EQ (std::rename ((scratch / "other.wav").getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
            }
        }
        EXPECT_TRUE (sameSamples (got, expected.audio));
    }
}

// A file in /sys says it holds 4096 bytes and gives fewer: refused at once.
TEST (SpecialFiles, ASysfsFileIsRefusedNotWaitedOn)
{
    const juce::File sys ("/sys/kernel/mm/transparent_hugepage/enabled");
    // Not every system has this file, and without it there is nothing to test.
    if (! sys.existsAsFile())
        GTEST_SKIP() << "no such file in /sys here";
    EXPECT_TRUE (readAll (sys).error.contains ("not a WAV, AIFF, FLAC or Ogg Vorbis file")) << readAll (sys).error;
}

// The rates the engine runs, to their ends: 8000 and 768000 Hz are read,
// one hertz beyond either is refused.
TEST (HostileHeaders, RatesToTheirEnds)
{
    Scratch scratch;
    for (const juce::uint32 rate : { 7999u, 8000u, 768000u, 768001u })
    {
        SCOPED_TRACE (rate);
        Bytes fmt;
        // The byte rate follows the rate (two bytes per mono frame), so the header agrees with
        // itself and the rate is the one thing that can be refused.
        fmt.le (1, 2).le (1, 2).le (rate, 4).le (rate * 2, 4).le (2, 2).le (16, 2);
        Bytes body;
        body.id ("WAVE").id ("fmt ").le (16, 4).append (fmt).id ("data").le (2000, 4).append (sine16 (1000, false));
        Bytes file;
        file.id ("RIFF").le (static_cast<juce::uint32> (body.size()), 4).append (body).write (scratch / "r.wav");
        const auto got = readAll (scratch / "r.wav");
        if (rate == 8000u || rate == 768000u)
        {
            EXPECT_TRUE (got.error.isEmpty()) << got.error;
            EXPECT_EQ (got.audio.getNumSamples(), 1000);
        }
        else
            EXPECT_TRUE (got.error.contains ("only 8000 to 768000 Hz can be rendered")) << got.error;
    }
}

// Reasons a file cannot be opened are named as they are: too many open
// files is not "permission denied", a path past the system's limit is not
// "no such file".
TEST (SpecialFiles, OpeningFailuresSayWhy)
{
    Scratch scratch;
    writeWav (scratch / "in.wav", guitar (48000.0, 1, 0.1), 48000.0, 16);
    InputFile deep;
    // 3000 times "d/" makes a path of over 6000 characters, more than the 4096 that Linux takes.
    const auto tooLong = deep.open (juce::File ("/" + juce::String::repeatedString ("d/", 3000) + "in.wav"));
    EXPECT_TRUE (tooLong.contains ("its path is longer than the system allows")) << tooLong;

    // Brings the message from the child back to the parent; a failure recorded in the child would
    // be lost with it.
    int channel[2];
    ASSERT_EQ (::pipe (channel), 0);
    // The limit on descriptors is lowered in a child, so the test process keeps its own.
    const auto pid = ::fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // Every descriptor from the lowest free one on is beyond the limit.
        const int lowest = ::dup (0);
        ::close (lowest);
        // The limit is one more than the highest number allowed. If `lowest` is 5, only 0 to 4 may
        // be used, and those are taken, so the next open fails. Descriptors already open, the
        // pipe's among them, keep working.
        const rlimit limit { static_cast<rlim_t> (lowest), static_cast<rlim_t> (lowest) };
        ::setrlimit (RLIMIT_NOFILE, &limit);
        InputFile in;
        const auto message = in.open (scratch / "in.wav").toStdString();
        // Sent before _exit, which ends the child without running the test program's exit handlers
        // or flushing its copied output buffers.
        [[maybe_unused]] const auto n = ::write (channel[1], message.data(), message.size());
        ::_exit (0);
    }
    ::close (channel[1]);
    char text[512] = {};
    // The parent has closed its own writing end, so a child that ends without a word gives end of
    // file here and not an endless wait. One byte less than the array is read, which leaves the
    // zero that ends the text.
    [[maybe_unused]] const auto n = ::read (channel[0], text, sizeof text - 1);
    ::close (channel[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);
    EXPECT_TRUE (juce::String (text).contains ("Too many open files")) << text;
}

// An 8-bit WAV whose recorder never closed it (data size 0xFFFFFFFF) is read
// to the end of the file; a FLAC stream that does not give its length is
// measured, and read to the same samples as with its length.
TEST (HostileHeaders, UnfinishedLengthsAreReadToTheEnd)
{
    Scratch scratch;
    eightBitStream().write (scratch / "eight.wav");
    const auto eight = readAll (scratch / "eight.wav");
    ASSERT_TRUE (eight.error.isEmpty()) << eight.error;
    // The header gives no usable length, so this one has to come from the size of the file.
    EXPECT_EQ (eight.claimed, 3000);
    ASSERT_EQ (eight.audio.getNumSamples(), 3000);
    EXPECT_EQ (eight.audio.getMagnitude (0, 0, 3000), 0.0f); // 128 is the middle

    juce::FlacAudioFormat flac;
    writeWith (flac, scratch / "known.flac", guitar (48000.0, 2, 1.0), 24, 5);
    juce::MemoryBlock m;
    ASSERT_TRUE ((scratch / "known.flac").loadFileAsData (m));
    // The stream information comes first, so its body starts at 8, after the marker and one block
    // header. The 14th byte is shared: its high nibble belongs to the bits per sample and is kept
    // by 0xf0. A count of zero means unknown in FLAC.
    auto* b = static_cast<juce::uint8*> (m.getData());
    // The stream information's 36-bit sample count: the low nibble of its
    // 14th byte and the four bytes after it.
    b[8 + 13] &= 0xf0;
    std::memset (b + 8 + 14, 0, 4);
    ASSERT_TRUE ((scratch / "unknown.flac").replaceWithData (m.getData(), m.getSize()));
    const auto known = readAll (scratch / "known.flac"), unknown = readAll (scratch / "unknown.flac");
    ASSERT_TRUE (unknown.error.isEmpty()) << unknown.error;
    // The header now says nothing about the length, so the second of audio is found by measuring.
    EXPECT_EQ (unknown.claimed, 48000);
    EXPECT_TRUE (sameSamples (unknown.audio, known.audio));
}

} // namespace
