// quorvel-render never loses, corrupts or invents a file: arguments that name
// one file twice, special files, lying and truncated inputs, a disk that fills
// up, signals mid-rendering. Device nodes need root (as in CI); where the
// machine cannot make them, those cases say so and skip.
#include "ProgramRig.h"

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <thread>

// The C library defines this but standard headers need not declare it. posix_spawn below gets it
// so that the renderer inherits the environment of the test.
extern char** environ;

namespace
{
using namespace quorvel::test;

// A WAV header written by hand, so that it can lie; then `frames` frames of
// a quiet saw (or a hole in a sparse file, read as silence).
void rawWav (const juce::File& file, int tag, int channels, int rate, int bits, juce::uint32 dataBytes, int frames,
             bool sparse = false)
{
    // The header is built in memory first because its size is needed for the length of a sparse
    // file.
    juce::MemoryOutputStream h;
    // Bytes per frame: 16-bit stereo gives 4. The division drops fractions, so 4-bit mono gives 0
    // and adpcm.wav consists of its header alone.
    const int align = channels * bits / 8;
    h.write ("RIFF", 4);
    // The sum is unsigned and wraps: a data size of 0xffffffff gives a RIFF size of 35. JUCE
    // writes these integers low byte first, as WAV wants.
    h.writeInt (static_cast<int> (36 + dataBytes));
    h.write ("WAVEfmt ", 8);
    h.writeInt (16);
    h.writeShort (static_cast<short> (tag));
    // The cast keeps the low 16 bits: 65535 becomes -1 as a short, but the bytes in the file are
    // still FF FF.
    h.writeShort (static_cast<short> (channels));
    h.writeInt (rate);
    h.writeInt (rate * align);
    h.writeShort (static_cast<short> (align));
    h.writeShort (static_cast<short> (bits));
    h.write ("data", 4);
    // The claimed size is independent of `frames`, and this is where a header is made to lie.
    h.writeInt (static_cast<int> (dataBytes));
    // A FileOutputStream opens an existing file at its end, so an old file has to go first or the
    // header would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // An ASSERT in a helper returns from the helper only, which is also why these functions return
    // void. The calling test runs on with the failure recorded.
    ASSERT_TRUE (out.openedOk());
    out.write (h.getData(), h.getDataSize());
    if (sparse)
    {
        // The stream buffers its writes; flushing puts the header in the file before its length is
        // set. long.wav then becomes 44 + 57600000 bytes while taking almost no disk space.
        out.flush();
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), static_cast<off_t> (h.getDataSize()) + frames * align), 0);
        return;
    }
    // The byte values run from 32 to 95 and repeat every 64 bytes, so the contents are the same on
    // each run.
    for (int i = 0; i < frames * align; ++i)
        out.writeByte (static_cast<char> ((i * 7) % 64 + 32));
}

// Takes the link first and the target second, the reverse of symlink(2). The target need not
// exist, and the dangling links below rely on that.
bool symlinkTo (const juce::File& link, const juce::File& target)
{
    return ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

bool isRoot() { return ::geteuid() == 0; }

// lstat looks at the name itself, so a symlink reports S_IFLNK and not the kind of its target. A
// missing file gives 0, which matches no kind.
mode_t kindOf (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The files every refusal may name.
void writeFixtures (const Scratch& scratch)
{
    constexpr double rate = 48000.0;
    writeWav (scratch / "in.wav", guitar (rate, 2, 0.3), rate, 24);
    // A second name for the same file. The paths have nothing in common, so only the identity of
    // the file can show that the two are one.
    ASSERT_EQ (::link ((scratch / "in.wav").getFullPathName().toRawUTF8(), (scratch / "hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (symlinkTo (scratch / "link.wav", scratch / "in.wav"));
    // Points at out.wav, which does not exist yet. There is no file to compare, so the clash with
    // OUTPUT can only be found by following the link to its target path.
    ASSERT_TRUE (symlinkTo (scratch / "dangling.state", scratch / "out.wav"));
    (scratch / "folder").createDirectory();
    // Opening a FIFO for reading waits until somebody writes to it. The renderer has to learn its
    // kind before opening it, or the test would hang.
    ASSERT_EQ (::mkfifo ((scratch / "fifo").getFullPathName().toRawUTF8(), 0644), 0);
    // A proper MIDI file, so that OutputOntoTheMidiFile is refused for the shared name and not for
    // its contents.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::controllerEvent (1, 74, 10));
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    {
        // The inner block closes the stream, so the file is complete before anything uses it.
        juce::FileOutputStream out (scratch / "take.mid");
        ASSERT_TRUE (midi.writeTo (out));
    }
    // Sizes no state or MIDI file has, without the disk space (sparse).
    for (const auto& [name, size] : { std::pair<const char*, off_t> { "huge.state", off_t (5) << 30 },
                                      std::pair<const char*, off_t> { "huge.mid", off_t (100) << 20 } })
    {
        (scratch / name).create();
        ASSERT_EQ (::truncate ((scratch / name).getFullPathName().toRawUTF8(), size), 0);
    }
    // Headers that lie or that the framework cannot decode.
    rawWav (scratch / "rate1.wav", 1, 1, 1, 16, 2000, 1000);
    rawWav (scratch / "rate800k.wav", 1, 1, 800000, 16, 2000, 1000);
    // The header promises 65535 channels and almost 2 GB, but no data follows. The refusal must
    // come from the header's numbers, before memory is set aside for them.
    rawWav (scratch / "channels.wav", 1, 65535, 48000, 16, 0x7fffffff, 0);
    rawWav (scratch / "mulaw.wav", 7, 1, 8000, 8, 1000, 1000);
    rawWav (scratch / "alaw.wav", 6, 1, 8000, 8, 1000, 1000);
    rawWav (scratch / "adpcm.wav", 2, 1, 8000, 4, 1000, 2000);
    // Unlike its neighbours this header tells the truth: 1000 frames of 8 bytes are 8000. Only the
    // encoding stands in the way.
    rawWav (scratch / "double.wav", 3, 1, 48000, 64, 8000, 1000);
}

// The same scheme as the failure table of the command-line tests: "@" stands for the scratch
// folder and `message` is a fragment of the one line printed.
struct Refusal
{
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
    int status;
};

void PrintTo (const Refusal& r, std::ostream* os) { *os << r.name; }

class Refuses : public ::testing::TestWithParam<Refusal>
{
};

// Refused with one line, before anything is written: no new file, the input
// and an earlier output as they were, and no wait on a FIFO.
TEST_P (Refuses, BeforeWritingAnything)
{
    const auto& c = GetParam();
    Scratch scratch;
    writeFixtures (scratch);
    (scratch / "out.wav").deleteFile();
    // The listing compares names only. Keeping the bytes of the input shows whether it was
    // overwritten in place under the same name.
    juce::MemoryBlock input;
    ASSERT_TRUE ((scratch / "in.wav").loadFileAsData (input));
    const auto before = listing (scratch.folder);

    const auto run = runRenderer (scratch, c.arguments);
    EXPECT_EQ (run.status, c.status);
    EXPECT_TRUE (run.output.startsWith ("quorvel-render: ")) << run.output;
    // The message for the mu-law case has a character outside ASCII, so the expected text must be
    // read as UTF-8 to match.
    EXPECT_TRUE (run.output.contains (juce::CharPointer_UTF8 (c.message))) << run.output;
    EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "more than one line: " << run.output;
    EXPECT_EQ (listing (scratch.folder), before) << "files were left behind or removed";
    // A case that names the folder as its target must not leave a temporary file inside it either.
    EXPECT_TRUE ((scratch / "folder").findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
    juce::MemoryBlock after;
    ASSERT_TRUE ((scratch / "in.wav").loadFileAsData (after));
    EXPECT_TRUE (after == input) << "the input was changed";
    // Writing by replacement could turn a link or a FIFO into a regular file of the same name,
    // which the listing would not show.
    EXPECT_EQ (kindOf (scratch / "link.wav"), static_cast<mode_t> (S_IFLNK));
    EXPECT_EQ (kindOf (scratch / "fifo"), static_cast<mode_t> (S_IFIFO));
}

// PunchJustPastTheEnd: 0.3 s of input and 2.2 s of tail are 120000 frames, and 2.5 s is frame
// 120000, one past the last. PunchAtAHugeTime: 1e15 s at 48000 Hz is 4.8e19 frames, more than a
// 64-bit integer holds, so the time must be judged before it is turned into one. 65537 is the
// first block size above the allowed range.
const Refusal refusals[] = {
    // Two arguments, one file.
    { "OutputIsTheInput", { "@in.wav", "@in.wav" }, "INPUT and OUTPUT are the same file", 2 },
    { "OutputIsTheInputViaDot", { "@in.wav", "@./in.wav" }, "are the same file", 2 },
    { "OutputIsAHardLinkOfTheInput", { "@in.wav", "@hard.wav" }, "are the same file", 2 },
    { "OutputIsASymlinkToTheInput", { "@link.wav", "@in.wav" }, "are the same file", 2 },
    { "StateOntoTheInput", { "@in.wav", "@out.wav", "--save-state", "@hard.wav" }, "INPUT and --save-state are the same file", 2 },
    { "StateOntoTheOutput", { "@in.wav", "@out.wav", "--save-state", "@out.wav" }, "OUTPUT and --save-state", 2 },
    { "StateOntoTheOutputViaALink", { "@in.wav", "@out.wav", "--save-state", "@dangling.state" }, "OUTPUT and --save-state", 2 },
    { "OutputOntoTheMidiFile", { "@in.wav", "@take.mid", "--midi", "@take.mid" }, "OUTPUT and --midi", 2 },
    { "DashAsOutput", { "@in.wav", "-" }, "OUTPUT \"-\": standard input and output are not supported", 2 },
    // Outputs it will not write.
    { "UnknownExtension", { "@in.wav", "@out.mp3" }, "\".mp3\" is no format written here", 1 },
    { "FloatFlac", { "@in.wav", "@out.flac", "--float" }, "--float is for WAV only", 1 },
    { "OutputIsAFifo", { "@in.wav", "@fifo" }, "it is a FIFO", 1 },
    { "StateOntoAFolder", { "@in.wav", "@out.wav", "--save-state", "@folder" }, "cannot write state file", 1 },
    // Inputs that would hang, take all memory or crash.
    { "InputIsAFifo", { "@fifo", "@out.wav" }, "not a regular file", 1 },
    { "StateIsAFifo", { "@in.wav", "@out.wav", "--state", "@fifo" }, "it is a FIFO, not a regular file", 1 },
    { "StateIsADevice", { "@in.wav", "@out.wav", "--state", "/dev/zero" }, "not a regular file", 1 },
    { "StateOfFiveGigabytes", { "@in.wav", "@out.wav", "--state", "@huge.state" }, "it is 5.0 GB, more than the 1.0 MB", 1 },
    { "MidiIsAFifo", { "@in.wav", "@out.wav", "--midi", "@fifo" }, "it is a FIFO, not a regular file", 1 },
    { "MidiOfAHundredMegabytes", { "@in.wav", "@out.wav", "--midi", "@huge.mid" }, "more than the 16.0 MB", 1 },
    { "PunchAtAHugeTime", { "@in.wav", "@out.wav", "--punch-at", "1e15" }, "past the end", 2 },
    { "PunchJustPastTheEnd", { "@in.wav", "@out.wav", "--punch-at", "2.5" }, "past the end", 2 },
    { "BlockTooLarge", { "@in.wav", "@out.wav", "--block", "65537" }, "from 1 to 65536", 2 },
    // Headers: rates the engine does not run, sane counts, encodings named.
    { "RateOfOneHertz", { "@rate1.wav", "@out.wav" }, "has a sample rate of 1 Hz; only 8000 to 768000 Hz", 1 },
    { "RateAbove768k", { "@rate800k.wav", "@out.wav" }, "sample rate of 800000 Hz", 1 },
    { "ChannelsOf65535", { "@channels.wav", "@out.wav" }, "has 65535 channels", 1 },
    { "MuLaw", { "@mulaw.wav", "@out.wav" }, "its \xce\xbc-law encoding is not supported; WAV and AIFF are read as", 1 },
    { "ALaw", { "@alaw.wav", "@out.wav" }, "its A-law encoding is not supported", 1 },
    { "Adpcm", { "@adpcm.wav", "@out.wav" }, "its Microsoft ADPCM encoding is not supported", 1 },
    { "DoubleFloat", { "@double.wav", "@out.wav" }, "its 64-bit float encoding is not supported", 1 },
};

INSTANTIATE_TEST_SUITE_P (Cases, Refuses, ::testing::ValuesIn (refusals),
                          [] (const ::testing::TestParamInfo<Refusal>& info) { return std::string (info.param.name); });

// The accepted side of two limits refused above: 65536 is the largest block and 0 the earliest
// punch. The 120000 frames of input and tail fill one block of 65536 and leave 54464 for a shorter
// last one.
TEST (Accepts, ALastBlockOfTheLargestSizeAndAPunchAtZero)
{
    Scratch scratch;
    writeWav (scratch / "in.wav", guitar (48000.0, 1, 0.3), 48000.0, 24);
    const auto run = runRenderer (scratch, { "@in.wav", "@out.wav", "--block", "65536", "--punch-at", "0" });
    EXPECT_EQ (run.status, 0) << run.output;
    // The number of punches is left open; either the singular or the plural will do.
    EXPECT_TRUE (run.output.contains (": 1 punch") || run.output.contains (" punches")) << run.output;
}

// Special outputs keep what they are; a replaced file keeps its mode.
TEST (SpecialOutputs, StayWhatTheyAre)
{
    Scratch scratch;
    writeWav (scratch / "in.wav", guitar (48000.0, 2, 0.3), 48000.0, 24);

    // A symlink: its file gets the rendering, replaced beside itself.
    (scratch / "takes").createDirectory();
    (scratch / "takes/real.wav").replaceWithText ("an earlier take");
    // One link leads to an existing file and the other to a file that is not there yet, so both
    // replacing and creating through a link are covered.
    ASSERT_TRUE (symlinkTo (scratch / "link.wav", scratch / "takes/real.wav"));
    ASSERT_TRUE (symlinkTo (scratch / "state.link", scratch / "takes/saved.state"));
    auto run = runRenderer (scratch, { "@in.wav", "@link.wav", "--save-state", "@state.link" });
    ASSERT_EQ (run.status, 0) << run.output;
    EXPECT_EQ (kindOf (scratch / "link.wav"), static_cast<mode_t> (S_IFLNK));
    EXPECT_EQ (kindOf (scratch / "state.link"), static_cast<mode_t> (S_IFLNK));
    // 0.3 s of input are 14400 frames, followed by the 105600 of the tail. The length shows that
    // the linked file holds the rendering and no longer the short text.
    EXPECT_EQ (readWav (scratch / "takes/real.wav").audio.getNumSamples(), 14400 + 105600);
    EXPECT_GT ((scratch / "takes/saved.state").getSize(), 100);
    // The exact listing also proves that no temporary file stayed beside the real one.
    EXPECT_EQ (listing (scratch / "takes"), juce::StringArray ({ "real.wav", "saved.state" }));

    // A replaced regular file keeps its permission bits.
    (scratch / "out.wav").replaceWithText ("an earlier take");
    // 0640 differs from what a new file gets under the common umask of 022, so a replacement that
    // did not copy the mode would be noticed.
    ASSERT_EQ (::chmod ((scratch / "out.wav").getFullPathName().toRawUTF8(), 0640), 0);
    run = runRenderer (scratch, { "@in.wav", "@out.wav" });
    ASSERT_EQ (run.status, 0) << run.output;
    struct stat st {};
    ASSERT_EQ (::stat ((scratch / "out.wav").getFullPathName().toRawUTF8(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    EXPECT_EQ (st.st_mode & 07777, 0640u);
}

TEST (SpecialOutputs, CharacterDevicesAreWrittenStraightThrough)
{
    if (! isRoot())
        GTEST_SKIP() << "making device nodes needs root";
    Scratch scratch;
    writeWav (scratch / "in.wav", guitar (48000.0, 2, 0.3), 48000.0, 24);
    // On Linux, device 1,3 behaves as /dev/null and 1,7 as /dev/full, where every write fails for
    // lack of space. With nodes of its own in the scratch folder, the test cannot replace the
    // machine's real devices.
    ASSERT_EQ (::mknod ((scratch / "null").getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)), 0);
    ASSERT_EQ (::mknod ((scratch / "full").getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 7)), 0);
    const auto before = listing (scratch.folder);

    auto run = runRenderer (scratch, { "@in.wav", "@null", "--save-state", "@null" });
    EXPECT_EQ (run.status, 2) << "one device named twice is still one file: " << run.output;
    run = runRenderer (scratch, { "@in.wav", "@null" });
    EXPECT_EQ (run.status, 0) << run.output;
    run = runRenderer (scratch, { "@in.wav", "@full" });
    EXPECT_EQ (run.status, 1);
    EXPECT_TRUE (run.output.contains ("cannot write \"" + (scratch / "full").getFullPathName() + "\": no space left on the disk"))
        << run.output;
    // The audio output is fine here and only the state fails. The listing at the end still expects
    // no out.wav, so one failed output has to hold back the other.
    run = runRenderer (scratch, { "@in.wav", "@out.wav", "--save-state", "@full" });
    EXPECT_EQ (run.status, 1);
    EXPECT_TRUE (run.output.contains ("cannot write state file")) << run.output;

    // A rendering moved over the node would have turned it into a regular file.
    EXPECT_EQ (kindOf (scratch / "null"), static_cast<mode_t> (S_IFCHR));
    EXPECT_EQ (kindOf (scratch / "full"), static_cast<mode_t> (S_IFCHR));
    EXPECT_EQ (listing (scratch.folder), before);
}

// A file-size limit reached in the last kilobytes: the old output stays, the
// temporary file goes, and the cause is named.
TEST (DiskFull, KeepsTheOldOutputAndSaysWhy)
{
    Scratch scratch;
    writeWav (scratch / "in.wav", guitar (48000.0, 2, 0.5), 48000.0, 24);
    (scratch / "out.wav").replaceWithText ("an earlier take");
    (scratch / "saved.state").replaceWithText ("an earlier state");
    // Taken with both old outputs in place, so the final comparison finds a leftover temporary
    // file as well as a missing output.
    const auto before = listing (scratch.folder);
    // 129600 frames of 6 bytes, 777644 bytes with the header; the limit is
    // 768000 (bash counts in KiB). SIGXFSZ ignored, as the renderer does too.
    auto command = rendererCommand (scratch, { "@in.wav", "@out.wav", "--save-state", "@saved.state" });
    // These insertions go in front one by one, so the finished command reads /bin/bash -c SCRIPT
    // renderer arguments. Bash takes the renderer's path as $0 and the rest as "$@". exec then
    // puts the renderer in the shell's place, with the limit and the ignored signal still in
    // force. 750 KiB falls 9644 bytes short of the full file.
    command.insert (0, "trap '' XFSZ; ulimit -f 750; exec \"$0\" \"$@\"");
    command.insert (0, "-c");
    command.insert (0, "/bin/bash");
    const auto run = runCommand (command);
    EXPECT_EQ (run.status, 1);
    EXPECT_TRUE (run.output.contains ("cannot write \"" + (scratch / "out.wav").getFullPathName()
                                      + "\": the file-size limit was reached"))
        << run.output;
    EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
    EXPECT_EQ ((scratch / "out.wav").loadFileAsString(), "an earlier take");
    // The state is small enough to fit under the limit, but it must not be replaced when the audio
    // could not be written.
    EXPECT_EQ ((scratch / "saved.state").loadFileAsString(), "an earlier state");
    EXPECT_EQ (listing (scratch.folder), before);
}

// Started, then interrupted once it is writing: the exit status is 128 + the
// signal, the old output is as it was, and nothing else is left.
class Interrupted : public ::testing::TestWithParam<int>
{
};

// Whether `pid` has an unnamed (or deleted) file open: it is writing.
bool writing (pid_t pid)
{
    // Linux lists the open descriptors of a process here as symlinks. Once the process has gone
    // there is nothing to list and the answer is false.
    const juce::File fds ("/proc/" + juce::String (pid) + "/fd");
    for (const auto& f : fds.findChildFiles (juce::File::findFiles | juce::File::findDirectories, false))
    {
        // readlink adds no terminating zero. The array starts out zeroed and one byte is held
        // back, so the text always ends.
        std::array<char, 4096> target {};
        const auto n = ::readlink (f.getFullPathName().toRawUTF8(), target.data(), target.size() - 1);
        // An unnamed file shows up with "(deleted)" after its path. The second pattern finds a
        // named temporary file, for file systems that have no unnamed ones.
        if (n > 0 && (juce::String (target.data()).contains ("(deleted)") || juce::String (target.data()).contains (".quorvel-")))
            return true;
    }
    return false;
}

TEST_P (Interrupted, LeavesNothingAndTheOldOutput)
{
    const int signal = GetParam();
    Scratch scratch;
    // Tries whether the folder's file system supports unnamed files. SIGKILL cannot be caught, so
    // the renderer has no chance to clean up, and only a file without a name disappears by itself.
    const int probe = ::open (scratch.folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_WRONLY, 0600);
    if (probe >= 0)
        ::close (probe);
    else if (signal == SIGKILL)
        GTEST_SKIP() << "this file system has no unnamed files; after SIGKILL the named temporary file stays";
    // 20 minutes of silence at 48 kHz, mono 8-bit, in a sparse file: many
    // seconds to render, no time to make.
    rawWav (scratch / "long.wav", 1, 1, 48000, 8, 57600000, 57600000, true);
    (scratch / "out.wav").replaceWithText ("an earlier take");
    (scratch / "saved.state").replaceWithText ("an earlier state");
    const auto before = listing (scratch.folder);

    const auto command = rendererCommand (scratch, { "@long.wav", "@out.wav", "--save-state", "@saved.state" });
    // All strings are stored before any pointer to them is taken. Growing the vector afterwards
    // could move them and leave argv pointing at freed memory.
    std::vector<std::string> strings;
    for (const auto& a : command)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Discards the child's standard output; its standard error still goes where the test's own
    // goes.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns an error number directly and does not set errno, so 0 is the only
    // success. It searches no PATH, so argv[0] must be a path to the program.
    ASSERT_EQ (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // A signal sent too early would only test the start-up. Polling waits for the open temporary
    // file, and the deadline keeps a renderer that never gets there from blocking the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! writing (pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // Asked once more, because the loop also ends at the deadline.
    ASSERT_TRUE (writing (pid)) << "the rendering never started writing";
    ::kill (pid, signal);
    int status = 0;
    // Waits until the process has ended, so the file checks below cannot run while it is still
    // cleaning up.
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);

    if (signal == SIGKILL)
        EXPECT_TRUE (WIFSIGNALED (status));
    else
    {
        // The renderer has to catch the signal, clean up and exit by itself. SIGHUP gives 129,
        // SIGINT 130 and SIGTERM 143.
        ASSERT_TRUE (WIFEXITED (status)) << "ended by the signal itself";
        EXPECT_EQ (WEXITSTATUS (status), 128 + signal);
    }
    EXPECT_EQ ((scratch / "out.wav").loadFileAsString(), "an earlier take");
    EXPECT_EQ ((scratch / "saved.state").loadFileAsString(), "an earlier state");
    EXPECT_EQ (listing (scratch.folder), before);
}

// The lambda names the cases after their signals, as the bare numbers would say little in a test
// report.
INSTANTIATE_TEST_SUITE_P (Signals, Interrupted, ::testing::Values (SIGINT, SIGTERM, SIGHUP, SIGKILL),
                          [] (const ::testing::TestParamInfo<int>& info)
                          { return std::string (info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term"
                                                                              : info.param == SIGHUP ? "Hup" : "Kill"); });

// On a terminal the progress bar shares the line with nothing: an error in
// the middle of rendering starts a line of its own.
TEST (Terminal, AnErrorDuringRenderingGetsALineOfItsOwn)
{
    Scratch scratch;
    rawWav (scratch / "long.wav", 1, 1, 48000, 8, 480000, 480000, true); // 10 s: long enough for the bar
    const auto command = rendererCommand (scratch, { "@long.wav", "@out.wav" });
    // Built before the fork, so that the child has nothing left to do but set its limit and start
    // the renderer.
    std::vector<std::string> strings;
    for (const auto& a : command)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : strings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    int terminal = -1;
    // forkpty makes a new terminal the child's standard input, output and error. The renderer
    // therefore sees a terminal and draws its bar, and the parent reads all it prints from
    // `terminal`.
    const auto pid = ::forkpty (&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE (pid, 0);
    // Only the child enters here. If execv fails, _exit ends it at once; otherwise a second copy
    // of the test program would carry on with the remaining tests.
    if (pid == 0)
    {
        // The output (1.7 MB) outgrows this limit about halfway.
        const rlimit limit { 1 << 20, 1 << 20 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    std::string text;
    char buffer[4096];
    for (;;)
    {
        // The output is read to its end before waitpid. A terminal buffers only a little, so a
        // renderer nobody reads from could block while the test waits for it to exit.
        const auto n = ::read (terminal, buffer, sizeof (buffer));
        if (n <= 0)
            break; // EIO once the renderer has gone
        text.append (buffer, static_cast<size_t> (n));
    }
    ::close (terminal);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << text;
    const auto bar = text.find ("% of ");
    const auto error = text.find ("quorvel-render: cannot write");
    ASSERT_NE (bar, std::string::npos) << "no progress bar: " << text;
    ASSERT_NE (error, std::string::npos) << text;
    EXPECT_LT (bar, error);
    // The terminal turns "\n" into "\r\n", so the character just before the message is still the
    // line feed.
    EXPECT_EQ (text[error - 1], '\n') << text;
    EXPECT_FALSE ((scratch / "out.wav").exists());
}

// On a terminal the bar is cleared before the summary and any note: each
// starts a line of its own, with nothing of the bar left before or after it.
TEST (Terminal, TheBarIsClearedBeforeTheSummaryAndTheNotes)
{
    // Once with a truthful header, where only the summary follows the bar, and once with a header
    // claiming 960000 bytes of which 480000 are there, where a note comes first.
    for (const bool cut : { false, true })
    {
        SCOPED_TRACE (cut ? "a file that ends early" : "a whole file");
        Scratch scratch;
        rawWav (scratch / "long.wav", 1, 1, 48000, 8, cut ? 960000u : 480000u, 480000, true);
        const auto command = rendererCommand (scratch, { "@long.wav", "@out.wav" });
        std::vector<std::string> strings;
        for (const auto& a : command)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& a : strings)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        int terminal = -1;
        const auto pid = ::forkpty (&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
        // Collects everything up to the end of the output, carriage returns and redrawn bars
        // included, since the checks below depend on their order.
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read (terminal, buffer, sizeof (buffer))) > 0;)
            text.append (buffer, static_cast<size_t> (n));
        ::close (terminal);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << text;
        // rfind gives the last time the bar was drawn; earlier drawings are overwritten on the
        // same line and do not matter.
        const auto bar = text.rfind ("% of ");
        const auto summary = text.find ("rendered ");
        ASSERT_NE (bar, std::string::npos) << "no progress bar: " << text;
        ASSERT_NE (summary, std::string::npos) << text;
        EXPECT_LT (bar, summary);
        // After the bar's last drawing: a line of blanks that clears it, then
        // the lines, each from the start of the line.
        const auto cleared = text.find ('\r', bar);
        ASSERT_NE (cleared, std::string::npos);
        const auto rest = text.substr (cleared);
        EXPECT_EQ (rest.find ("% of "), std::string::npos) << rest;
        // After the clearing carriage return there may be only blanks and further returns before
        // the first text. Both sides give the same position if that text is the expected line, and
        // different ones if a piece of the bar is left.
        EXPECT_EQ (rest.find_first_not_of (" \r"), rest.find (cut ? "quorvel-render: note:" : "rendered ")) << rest;
        // With a note in front, the summary must begin a new line of its own.
        if (cut)
            EXPECT_NE (rest.find ("\nrendered "), std::string::npos) << rest;
    }
}

// Inputs whose header promises more than the file holds: the frames that are
// there are rendered, exactly as from a file of that length, with a note.
struct Truncated
{
    const char* name;
    const char* extension;
    double keep; // the part of the file kept
};

void PrintTo (const Truncated& t, std::ostream* os) { *os << t.name; }

class EndsEarly : public ::testing::TestWithParam<Truncated>
{
};

TEST_P (EndsEarly, RendersWhatIsThereAndSaysSo)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    Scratch scratch;
    // Six seconds are 288000 frames, the count the full file's header claims and the note has to
    // repeat.
    const auto audio = guitar (rate, 2, 6.0);
    const auto full = scratch / (juce::String ("full") + c.extension).toRawUTF8();
    {
        std::unique_ptr<juce::AudioFormat> format;
        const juce::String ext (c.extension);
        if (ext == ".flac")
            format = std::make_unique<juce::FlacAudioFormat>();
        else if (ext == ".aiff")
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        // The writer takes over the stream. Leaving this block destroys it, which completes the
        // header and closes the file before its bytes are loaded below.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (new juce::FileOutputStream (full), rate, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
    juce::MemoryBlock bytes;
    ASSERT_TRUE (full.loadFileAsData (bytes));
    // Shrinking the block keeps the leading bytes. The header stays whole and still claims all the
    // frames; only the end of the audio is gone.
    bytes.setSize (static_cast<size_t> (static_cast<double> (bytes.getSize()) * c.keep));
    const auto cut = scratch / (juce::String ("cut") + c.extension).toRawUTF8();
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize()));

    // --float avoids rounding the result to 24 bits, so that small differences in the comparison
    // at the end are not hidden.
    const auto run = runRenderer (scratch, { cut.getFullPathName().toStdString(), "@out.wav", "--float" });
    ASSERT_EQ (run.status, 0) << run.output;
    // The complete files are the control: no note may appear, and the output has the full input
    // and the tail.
    if (c.keep >= 1.0)
    {
        EXPECT_FALSE (run.output.contains ("ended early")) << run.output;
        EXPECT_EQ (readWav (scratch / "out.wav").audio.getNumSamples(), audio.getNumSamples() + 105600);
        return;
    }
    EXPECT_TRUE (run.output.contains ("quorvel-render: note: \"" + cut.getFullPathName() + "\" ended early: it holds "))
        << run.output;
    EXPECT_TRUE (run.output.contains (" of the " + juce::String (audio.getNumSamples()) + " its header claims"));
    const auto out = readWav (scratch / "out.wav");
    const int tail = 105600;
    // The count of frames read is taken from the output, as a cut compressed file has no simple
    // relation between bytes and frames. For half a file it must lie between 72000 and 158400.
    const int frames = out.audio.getNumSamples() - tail;
    EXPECT_LT (frames, audio.getNumSamples() * (c.keep + 0.05));
    EXPECT_GT (frames, audio.getNumSamples() * c.keep * 0.5); // the quiet end compresses better
    EXPECT_TRUE (run.output.contains ("it holds " + juce::String (frames) + " frames")) << run.output;

    // The same samples as a file of just those frames.
    juce::AudioBuffer<float> head (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        head.copyFrom (ch, 0, audio, ch, 0, frames);
    writeWav (scratch / "exact.wav", head, rate, 24);
    const auto exact = runRenderer (scratch, { "@exact.wav", "@exact-out.wav", "--float" });
    ASSERT_EQ (exact.status, 0) << exact.output;
    EXPECT_TRUE (sameSamples (out.audio, readWav (scratch / "exact-out.wav").audio));
}

// The names become test names and have to differ. Cutting FLAC near its end and in the middle
// covers two different places in a compressed stream.
const Truncated truncatedCases[] = {
    { "HalfAWav", ".wav", 0.5 },
    { "MostOfAWav", ".wav", 0.9 },
    { "HalfAnAiff", ".aiff", 0.5 },
    { "HalfAFlac", ".flac", 0.5 },
    { "MostOfAFlac", ".flac", 0.97 },
    { "AWholeFlac", ".flac", 1.0 },
    { "AWholeAiff", ".aiff", 1.0 },
};

INSTANTIATE_TEST_SUITE_P (Files, EndsEarly, ::testing::ValuesIn (truncatedCases),
                          [] (const ::testing::TestParamInfo<Truncated>& info) { return std::string (info.param.name); });

TEST (EndsEarly, AStreamingHeaderRendersTheDataThatIsThere)
{
    // The 24000 frames of 4 bytes are 96000 bytes, while the header's size stands for about a
    // thousand million frames. The length must come from the data that is there.
    Scratch scratch;
    // A recorder that never finished its header: the data size 0xFFFFFFFF.
    rawWav (scratch / "stream.wav", 1, 2, 48000, 16, 0xffffffffu, 24000);
    // Without a tail the output has just the input's frames, so any excess taken from the header
    // would show in both the summary and the file.
    const auto run = runRenderer (scratch, { "@stream.wav", "@out.wav", "--no-tail" });
    ASSERT_EQ (run.status, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("rendered 0.50 s (0.50 s input + 0.00 s tail)")) << run.output;
    EXPECT_EQ (readWav (scratch / "out.wav").audio.getNumSamples(), 24000);
}

} // namespace

namespace
{
using namespace quorvel::test;

// The extension names the format: the lossless ones hold the very samples of
// the 24-bit WAV, Ogg Vorbis holds the length.
TEST (Extensions, ChooseTheFormatWritten)
{
    Scratch scratch;
    writeWav (scratch / "in.wav", guitar (48000.0, 2, 0.3), 48000.0, 24);
    // The same input and settings are used for each format below, so this one WAV can serve as the
    // reference for all of them.
    ASSERT_EQ (runRenderer (scratch, { "@in.wav", "@ref.wav" }).status, 0);
    const auto reference = readWav (scratch / "ref.wav");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Upper case, the longer ".wave" and a name with no extension are included: case must not
    // matter, and a bare name gives a WAV.
    const std::pair<const char*, const char*> table[] = {
        { "out.flac", "FLAC file" }, { "out.aiff", "AIFF file" }, { "out.AIF", "AIFF file" },
        { "out.ogg", "Ogg-Vorbis file" }, { "out.WAV", "WAV file" }, { "out.wave", "WAV file" }, { "bare", "WAV file" },
    };
    for (const auto& [name, format] : table)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (runRenderer (scratch, { "@in.wav", std::string ("@") + name }).status, 0);
        std::unique_ptr<juce::AudioFormatReader> reader;
        // Each known format gets a fresh stream, as a failed attempt may have read part of it.
        // release hands the stream over, and the final `true` has it deleted when opening fails.
        for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
            reader.reset (formats.getKnownFormat (i)->createReaderFor ((scratch / name).createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        // The format is recognised from the contents, so a WAV merely named out.flac would be
        // found out here.
        EXPECT_EQ (reader->getFormatName(), format);
        EXPECT_EQ (reader->lengthInSamples, reference.audio.getNumSamples());
        // Ogg Vorbis is lossy, so its samples differ from the reference and only its length is
        // compared.
        if (juce::String (format) != "Ogg-Vorbis file")
        {
            juce::AudioBuffer<float> audio (2, static_cast<int> (reader->lengthInSamples));
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
            EXPECT_TRUE (sameSamples (audio, reference.audio));
        }
    }
}

} // namespace
