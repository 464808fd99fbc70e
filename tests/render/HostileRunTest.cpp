// quorvel-render run on hostile files and in hostile surroundings: it ends
// with the status and the one line each deserves, and writes an output only
// when it rendered.
#include "ProgramRig.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>

// Runs the renderer on files that lie, nest too deep or are cut short, and checks its exit status,
// its message and the files it leaves. Builders write each bad file field by field or by editing
// an intact FLAC; the table pairs a builder with arguments and the expected end. The parameterised
// test takes a fresh scratch folder, writes a good in.wav, runs the builder, counts the files and
// only then starts the renderer. The last test spawns the program directly to give it a closed or
// full standard output.
extern char** environ;

namespace
{
using namespace quorvel::test;

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    EXPECT_TRUE (f.loadFileAsData (m));
    return m;
}

// The old file goes first because a FileOutputStream appends to an existing one. The writer owns
// the stream and finishes the file when it is destroyed on return, so callers read it only after
// this call.
void writeFlac (const juce::File& f, double seconds)
{
    juce::FlacAudioFormat flac;
    f.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w (flac.createWriterFor (new juce::FileOutputStream (f), 48000.0, 1, 16, {}, 5));
    ASSERT_NE (w, nullptr);
    const auto audio = guitar (48000.0, 1, seconds);
    ASSERT_TRUE (w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// The FLAC file's metadata without a single frame.
void flacWithoutFrames (const juce::File& f)
{
    writeFlac (f, 1.0);
    const auto m = bytesOf (f);
    const auto* b = static_cast<const juce::uint8*> (m.getData());
    // Starts past the four-byte signature. Each metadata block has a four-byte header, a
    // last-block flag in the top bit and a 24-bit big-endian length at its end: a 34-byte first
    // block moves at from 4 to 42. When the loop ends, at is where the first frame started.
    size_t at = 4;
    for (bool last = false; ! last;)
    {
        last = (b[at] & 0x80) != 0;
        at += 4 + ((size_t (b[at + 1]) << 16) | (size_t (b[at + 2]) << 8) | b[at + 3]);
    }
    ASSERT_TRUE (f.replaceWithData (b, at));
}

void aiffHeaderOnly (const juce::File& f)
{
    juce::MemoryOutputStream o;
    o.write ("FORM", 4);
    // 46 counts the bytes really there: 4 for the type, 26 for COMM and 16 for the SSND header.
    // The SSND size below claims 96008, which is 48000 frames of 2 bytes plus 8, yet no sample
    // follows.
    o.writeIntBigEndian (46);
    o.write ("AIFFCOMM", 8);
    o.writeIntBigEndian (18);
    o.writeShortBigEndian (1);
    o.writeIntBigEndian (48000);
    o.writeShortBigEndian (16);
    for (const int b : { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 })
        o.writeByte (static_cast<char> (b));
    o.write ("SSND", 4);
    o.writeIntBigEndian (96008);
    o.writeIntBigEndian (0);
    o.writeIntBigEndian (0);
    ASSERT_TRUE (f.replaceWithData (o.getData(), o.getDataSize()));
}

void deepState (const juce::File& f)
{
    const auto text = "<THE_QUORVEL>" + juce::String::repeatedString ("<a>", 40000);
    juce::MemoryOutputStream o;
    o.writeInt (0x21324356);
    o.writeInt (text.length());
    // The length field leaves out the terminating zero, but the zero is written, hence the + 1.
    o.write (text.toRawUTF8(), static_cast<size_t> (text.length() + 1));
    ASSERT_TRUE (f.replaceWithData (o.getData(), o.getDataSize()));
}

// The RIFF header of a 16-bit mono WAV at 48 kHz and its format chunk.
void monoWavStart (juce::MemoryOutputStream& o, juce::uint32 riffSize)
{
    o.write ("RIFF", 4);
    o.writeInt (static_cast<int> (riffSize));
    o.write ("WAVEfmt ", 8);
    o.writeInt (16);
    for (const int v : { 1, 1 })
        o.writeShort (static_cast<short> (v));
    o.writeInt (48000);
    o.writeInt (96000);
    o.writeShort (2);
    o.writeShort (16);
}

void deepIxml (const juce::File& f)
{
    const auto nested = juce::String::repeatedString ("<a>", 40000);
    juce::MemoryOutputStream o;
    // WAVE 4, format chunk 24, iXML header 8 and its 120000 bytes, data header 8 and 9600 of
    // samples: 129644. The 9600 bytes are 4800 frames, the 0.10 s of input the case expects.
    monoWavStart (o, static_cast<juce::uint32> (4 + 24 + 8 + nested.length() + 8 + 9600));
    o.write ("iXML", 4);
    o.writeInt (nested.length());
    o.write (nested.toRawUTF8(), static_cast<size_t> (nested.length()));
    o.write ("data", 4);
    o.writeInt (9600);
    for (int i = 0; i < 4800; ++i)
        o.writeShort (static_cast<short> (i * 7));
    ASSERT_TRUE (f.replaceWithData (o.getData(), o.getDataSize()));
}

void damagedFlac (const juce::File& f)
{
    writeFlac (f, 3.0);
    auto m = bytesOf (f);
    static_cast<juce::uint8*> (m.getData())[m.getSize() / 2] ^= 0x04;
    ASSERT_TRUE (f.replaceWithData (m.getData(), m.getSize()));
}

// An AIFF whose data is 3.2 GB of holes: rendered to AIFF it needs more than
// the 4 GB the format can count.
void hugeAiff (const juce::File& f)
{
    // 3.2 billion bytes fit an unsigned 32-bit size but not a signed one, so the arithmetic stays
    // unsigned and the casts only pass the bits on. At 3 bytes a sample the output would take
    // 800000000 * 2 * 3 = 4.8 billion bytes, the 4.5 GB of the message in units of 2^30.
    constexpr juce::uint32 frames = 800000000;
    juce::MemoryOutputStream o;
    o.write ("FORM", 4);
    o.writeIntBigEndian (static_cast<int> (46u + frames * 4u));
    o.write ("AIFFCOMM", 8);
    o.writeIntBigEndian (18);
    o.writeShortBigEndian (2);
    o.writeIntBigEndian (static_cast<int> (frames));
    o.writeShortBigEndian (16);
    for (const int b : { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 })
        o.writeByte (static_cast<char> (b));
    o.write ("SSND", 4);
    o.writeIntBigEndian (static_cast<int> (frames * 4u + 8u));
    o.writeIntBigEndian (0);
    o.writeIntBigEndian (0);
    ASSERT_TRUE (f.replaceWithData (o.getData(), o.getDataSize()));
    // Lengthening the file with truncate adds zeros without writing them. The product is taken in
    // off_t, as it passes the range of a 32-bit int.
    ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), static_cast<off_t> (o.getDataSize()) + off_t (frames) * 4), 0);
}

// A cut WAV whose data chunk claims two billion frames (6 GB as AIFF) and
// holds a thousand.
void cutWavClaimingGigabytes (const juce::File& f)
{
    juce::MemoryOutputStream o;
    // 0xf0000024 is the claimed data size plus 36 for the type, the format chunk and the data
    // header. At 2 bytes a frame, 0xf0000000 claims 2013265920 frames, the count the message must
    // name.
    monoWavStart (o, 0xf0000024u);
    o.write ("data", 4);
    o.writeInt (static_cast<int> (0xf0000000u));
    for (int i = 0; i < 1000; ++i)
        o.writeShort (static_cast<short> (i * 29));
    ASSERT_TRUE (f.replaceWithData (o.getData(), o.getDataSize()));
}

// A second of FLAC whose stream information counts 32768 samples (one chunk
// of the reading, exactly).
void flacLongerThanItSays (const juce::File& f)
{
    writeFlac (f, 1.0);
    auto m = bytesOf (f);
    auto* b = static_cast<juce::uint8*> (m.getData());
    // The sample count has 36 bits: the low nibble of byte 21 and the four bytes after it. The
    // high nibble belongs to another field and is kept. 32768 is 0x8000, so bytes 22 to 25 become
    // 0, 0, 0x80, 0.
    b[21] &= 0xf0;
    for (const int i : { 22, 23, 24, 25 })
        b[i] = static_cast<juce::uint8> (32768 >> (8 * (25 - i)));
    ASSERT_TRUE (f.replaceWithData (m.getData(), m.getSize()));
}

struct Case
{
    const char* name;
    std::function<void (const Scratch&)> make;
    std::vector<std::string> arguments;
    int status;
    const char* message;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

class HostileRun : public ::testing::TestWithParam<Case>
{
};

TEST_P (HostileRun, EndsWithTheRightStatusAndLine)
{
    const auto& c = GetParam();
    Scratch scratch;
    writeWav (scratch / "in.wav", guitar (48000.0, 1, 0.3), 48000.0, 24);
    c.make (scratch);
    // Counted after make, so that the case's own files are included. A run with status 0 must then
    // add exactly one entry, a failed one none.
    const auto before = listing (scratch.folder).size();
    const auto run = runRenderer (scratch, c.arguments);
    EXPECT_EQ (run.status, c.status) << run.output;
    EXPECT_TRUE (run.output.contains (juce::CharPointer_UTF8 (c.message))) << run.output;
    EXPECT_EQ (listing (scratch.folder).size(), before + (c.status == 0 ? 1 : 0)) << run.output;
    EXPECT_TRUE (scratch.folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "a temporary file was left";
}

// Status 1 goes with a rendering that could not be done, 2 with a mistake in the command line, and
// 0 may still carry a warning, as for a damaged frame. An @ marks a name inside the scratch
// folder.
const Case cases[] = {
    { "StateNestedFortyThousandDeep", [] (const Scratch& s) { deepState (s / "deep.state"); },
      { "@in.wav", "@out.wav", "--state", "@deep.state" }, 1, "its elements nest deeper than a saved state" },
    { "IxmlNestedFortyThousandDeep", [] (const Scratch& s) { deepIxml (s / "ix.wav"); }, { "@ix.wav", "@out.wav" }, 0,
      "rendered 2.30 s (0.10 s input + 2.20 s tail)" },
    { "AiffWithoutAFrameAndNoTail", [] (const Scratch& s) { aiffHeaderOnly (s / "cut.aif"); },
      { "@cut.aif", "@out.wav", "--no-tail" }, 1, "holds no audio" },
    { "FlacWithoutAFrameAndNoTail", [] (const Scratch& s) { flacWithoutFrames (s / "cut.flac"); },
      { "@cut.flac", "@out.wav", "--no-tail" }, 1, "holds no audio" },
    { "FlacWithoutAFrame", [] (const Scratch& s) { flacWithoutFrames (s / "cut.flac"); }, { "@cut.flac", "@out.wav" }, 1,
      "holds no audio" },
    { "FlacWithADamagedFrame", [] (const Scratch& s) { damagedFlac (s / "bad.flac"); }, { "@bad.flac", "@out.wav" }, 0,
      "\" is damaged: " },
    { "FlacLongerThanItsStreamInformationSays", [] (const Scratch& s) { flacLongerThanItSays (s / "long.flac"); },
      { "@long.flac", "@out.wav", "--no-tail" }, 0,
      "holds more than its header claims: 48000 frames (1.00 s), not 32768; all of them were rendered" },
    { "ALatin1ByteInTheOutputName", [] (const Scratch&) {}, { "@in.wav", "@caf\xe9.wav" }, 2, "is not valid UTF-8" },
    { "AnOutputNameOf240Bytes", [] (const Scratch&) {},
      { "@in.wav", "@" + std::string (236, 'a') + ".wav", "--no-tail" }, 0, "rendered 0.30 s" },
    { "AnAiffOutputPastFourGigabytes", [] (const Scratch& s) { hugeAiff (s / "huge.aif"); }, { "@huge.aif", "@out.aif" },
      1, "an AIFF file holds at most 4 GB, and this rendering needs 4.5 GB" },
    { "AnAiffOutputOfACutWavClaimingSixGigabytes", [] (const Scratch& s) { cutWavClaimingGigabytes (s / "cut.wav"); },
      { "@cut.wav", "@out.aif" }, 0, "ended early: it holds 1000 frames (0.02 s) of the 2013265920 its header claims" },
    { "OutputAndStateOneNewFileThroughASymlinkedFolder",
      [] (const Scratch& s) {
          (s / "takes").createDirectory();
          // The link here leads to takes, so both arguments name one file that does not exist yet;
          // comparing the paths as text would not show it.
          ASSERT_EQ (::symlink ((s / "takes").getFullPathName().toRawUTF8(), (s / "here").getFullPathName().toRawUTF8()), 0);
      },
      { "@in.wav", "@here/new.wav", "--save-state", "@takes/new.wav" }, 2, "OUTPUT and --save-state are the same file" },
    { "APunchPastTheEndIsACommandLineMistake", [] (const Scratch&) {}, { "@in.wav", "@out.wav", "--punch-at", "9" }, 2,
      "past the end of the rendering" },
};

INSTANTIATE_TEST_SUITE_P (Cases, HostileRun, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& info) { return std::string (info.param.name); });

// Standard output closed or full: the summary is lost, and the exit says so.
TEST (HostileRun, ASummaryThatCannotBePrintedFailsTheRun)
{
    for (const bool closed : { true, false })
    {
        SCOPED_TRACE (closed ? "closed" : "full");
        Scratch scratch;
        writeWav (scratch / "in.wav", guitar (48000.0, 1, 0.3), 48000.0, 24);
        const auto command = rendererCommand (scratch, { "@in.wav", "@out.wav", "--no-tail" });
        std::vector<std::string> args;
        for (const auto& a : command)
            args.push_back (a.toStdString());
        // The pointers are taken only once args is complete, because a growing vector moves its
        // strings and would leave them dangling.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // With descriptor 1 closed, the next file the child opens can get that number, and a
        // summary sent to standard output would land in it. The frame count of out.wav at the end
        // checks for this.
        if (closed)
            posix_spawn_file_actions_addclose (&actions, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, (scratch / "err.txt").getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT, 0644);
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 1);
        EXPECT_TRUE ((scratch / "err.txt").loadFileAsString().contains ("the summary could not be printed"))
            << (scratch / "err.txt").loadFileAsString();
        // The audio holds no summary line.
        EXPECT_EQ (readWav (scratch / "out.wav").audio.getNumSamples(), 14400);
    }
}

} // namespace
