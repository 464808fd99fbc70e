// OutputFile on its own: the named temporary file of file systems without
// unnamed ones, removed on failure and on the three signals; nothing visible
// while an unnamed one is written; the old contents kept until commit.
#include "OutputFile.h"
#include "ProgramRig.h"

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace quorvel::test;
using quorvel::render::OutputFile;

bool hiddenTemporaryIn (const juce::File& folder)
{
    return ! folder.findChildFiles (juce::File::findFiles, false, ".*.quorvel-*").isEmpty();
}

TEST (OutputFile, ANamedTemporaryBecomesTheTargetOnlyAtCommit)
{
    Scratch scratch;
    const auto target = scratch / "out.wav";
    target.replaceWithText ("an earlier take");
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0604), 0);
    {
        OutputFile file (OutputFile::Temporary::named);
        ASSERT_TRUE (file.open (target).isEmpty());
        ASSERT_TRUE (file.stream().writeText ("the new take", false, false, nullptr));
        EXPECT_TRUE (hiddenTemporaryIn (scratch.folder));
        EXPECT_EQ (target.loadFileAsString(), "an earlier take");
        ASSERT_TRUE (file.commit().isEmpty());
    }
    EXPECT_EQ (target.loadFileAsString(), "the new take");
    EXPECT_FALSE (hiddenTemporaryIn (scratch.folder));
    struct stat st {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0604u);
}

TEST (OutputFile, LeavesNothingWhenNotCommitted)
{
    for (const auto kind : { OutputFile::Temporary::named, OutputFile::Temporary::unnamedWherePossible })
    {
        Scratch scratch;
        const auto target = scratch / "out.wav";
        target.replaceWithText ("an earlier take");
        {
            OutputFile file (kind);
            ASSERT_TRUE (file.open (target).isEmpty());
            file.stream().writeText ("half a take", false, false, nullptr);
            const int probe = ::open (scratch.folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_WRONLY, 0600);
            if (probe >= 0)
                ::close (probe);
            if (kind == OutputFile::Temporary::unnamedWherePossible && probe >= 0)
                EXPECT_EQ (listing (scratch.folder), juce::StringArray ({ "out.wav" })) << "an unnamed file shows";
        }
        EXPECT_EQ (listing (scratch.folder), juce::StringArray ({ "out.wav" }));
        EXPECT_EQ (target.loadFileAsString(), "an earlier take");
    }
}

// In a child process: a named temporary file half written when the signal
// comes. The handler removes it and exits with 128 + the signal.
TEST (OutputFile, SignalsRemoveTheNamedTemporary)
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signal);
        Scratch scratch;
        const auto target = scratch / "out.wav";
        target.replaceWithText ("an earlier take");
        const auto path = target.getFullPathName().toStdString();
        const auto pid = ::fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            OutputFile::handleSignals();
            OutputFile file (OutputFile::Temporary::named);
            if (file.open (juce::File (path)).isNotEmpty())
                ::_exit (2);
            file.stream().writeText ("half a take", false, false, nullptr);
            file.stream().flush();
            ::kill (::getpid(), signal);
            ::_exit (3); // not reached
        }
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 128 + signal);
        EXPECT_EQ (listing (scratch.folder), juce::StringArray ({ "out.wav" }));
        EXPECT_EQ (target.loadFileAsString(), "an earlier take");
    }
}

// The audio and the state it used commit together: when either cannot be
// completed (its folder removed meanwhile), both old files stay.
TEST (OutputFile, TwoFilesCommitTogetherOrNeither)
{
    for (const bool stateFails : { true, false })
    {
        SCOPED_TRACE (stateFails ? "the state's folder goes" : "the audio's folder goes");
        Scratch scratch;
        (scratch / "A").createDirectory();
        (scratch / "B").createDirectory();
        const auto audio = scratch / "A/out.wav", state = scratch / "state";
        if (! stateFails)
            state.replaceWithText ("the old state");
        else
            audio.replaceWithText ("the old take");
        const auto& kept = stateFails ? audio : state;
        const auto doomed = stateFails ? scratch / "B/st.bin" : scratch / "B/out.wav";
        OutputFile first, second;
        ASSERT_TRUE (first.open (stateFails ? audio : doomed).isEmpty());
        ASSERT_TRUE (second.open (stateFails ? doomed : state).isEmpty());
        first.stream().writeText ("new", false, false, nullptr);
        second.stream().writeText ("new", false, false, nullptr);
        if (! (scratch / "B").deleteFile())
            GTEST_SKIP() << "the folder holds the named temporary file: this file system has no unnamed files";
        EXPECT_TRUE (OutputFile::commitTogether (first, &second).isNotEmpty());
        EXPECT_EQ (kept.loadFileAsString(), stateFails ? "the old take" : "the old state");
        EXPECT_FALSE (hiddenTemporaryIn (scratch / "A"));
        EXPECT_FALSE (hiddenTemporaryIn (scratch.folder));
    }
    // A new first file that already took its name is taken back.
    Scratch scratch;
    (scratch / "B").createDirectory();
    OutputFile first, second;
    ASSERT_TRUE (first.open (scratch / "new.wav").isEmpty());
    ASSERT_TRUE (second.open (scratch / "B/st.bin").isEmpty());
    ASSERT_TRUE ((scratch / "B").deleteFile());
    EXPECT_TRUE (OutputFile::commitTogether (first, &second).isNotEmpty());
    EXPECT_EQ (listing (scratch.folder), juce::StringArray());
}

// A file that must be new takes its name only while nothing has it: a file
// that took the name after it was opened (another program's), or one there
// already, a symlink pointing nowhere too, stays as it was, and nothing of
// this one is left behind.
TEST (OutputFile, AFileThatMustBeNewNeverReplacesOne)
{
    for (const auto kind : { OutputFile::Temporary::named, OutputFile::Temporary::unnamedWherePossible })
    {
        SCOPED_TRACE (kind == OutputFile::Temporary::named ? "named" : "unnamed where possible");
        Scratch scratch;
        const auto theirs = scratch / "Riff_1.quorvelpreset";
        {
            OutputFile file (kind);
            ASSERT_EQ (file.open (theirs, OutputFile::Existing::keep), "");
            file.stream().writeText ("mine", false, false, nullptr);
            ASSERT_TRUE (theirs.replaceWithText ("theirs"));
            const auto error = file.commit();
            EXPECT_TRUE (error.contains ("a file of that name exists already")) << error;
            EXPECT_TRUE (file.nameTaken());
        }
        EXPECT_EQ (theirs.loadFileAsString(), "theirs");
        EXPECT_EQ (listing (scratch.folder), juce::StringArray ({ "Riff_1.quorvelpreset" }));

        ASSERT_EQ (::symlink ("nowhere", (scratch / "dangling").getFullPathName().toRawUTF8()), 0);
        for (const auto* name : { "Riff_1.quorvelpreset", "dangling" })
        {
            SCOPED_TRACE (name);
            OutputFile file (kind);
            EXPECT_NE (file.open (scratch.folder.getChildFile (name), OutputFile::Existing::keep), "");
            EXPECT_TRUE (file.nameTaken());
        }
        EXPECT_FALSE ((scratch / "nowhere").exists());

        OutputFile file (kind);
        ASSERT_EQ (file.open (scratch / "Riff_2.quorvelpreset", OutputFile::Existing::keep), "");
        file.stream().writeText ("mine", false, false, nullptr);
        ASSERT_EQ (file.commit(), "");
        EXPECT_FALSE (file.nameTaken());
        EXPECT_EQ ((scratch / "Riff_2.quorvelpreset").loadFileAsString(), "mine");
        EXPECT_EQ (listing (scratch.folder), juce::StringArray ({ "Riff_1.quorvelpreset", "Riff_2.quorvelpreset", "dangling" }));
    }
}

// Names near the folder's limit: the temporary name fits whatever the
// target's length; a name past the limit is refused before anything is
// written.
TEST (OutputFile, NamesUpToTheFoldersLimit)
{
    Scratch scratch;
    for (const int length : { 200, 229, 230, 250, 255 })
    {
        SCOPED_TRACE (length);
        const auto target = scratch.folder.getChildFile (juce::String::repeatedString ("n", length - 4) + ".wav");
        OutputFile file;
        ASSERT_TRUE (file.open (target).isEmpty());
        file.stream().writeText ("a take", false, false, nullptr);
        ASSERT_TRUE (file.commit().isEmpty());
        EXPECT_EQ (target.loadFileAsString(), "a take");
        OutputFile named (OutputFile::Temporary::named);
        ASSERT_TRUE (named.open (target).isEmpty());
        ASSERT_TRUE (named.commit().isEmpty());
    }
    OutputFile file;
    const auto error = file.open (scratch.folder.getChildFile (juce::String::repeatedString ("n", 256)));
    EXPECT_TRUE (error.contains ("its name is 256 bytes long, longer than the 255 its folder allows")) << error;
}

// A folder whose files cannot be replaced is refused at the start, not
// after the whole rendering with a temporary file left in it.
TEST (OutputFile, AnAppendOnlyFolderIsRefusedAtOnce)
{
    Scratch scratch;
    const auto folder = scratch / "log";
    folder.createDirectory();
    const int dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (dir, 0);
    int flags = 0;
    const bool set = ::ioctl (dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_APPEND_FL, ::ioctl (dir, FS_IOC_SETFLAGS, &flags) == 0);
    if (! set)
    {
        ::close (dir);
        GTEST_SKIP() << "this file system or user cannot make a folder append-only";
    }
    OutputFile file;
    const auto error = file.open (folder.getChildFile ("out.wav"));
    flags &= ~FS_APPEND_FL;
    ::ioctl (dir, FS_IOC_SETFLAGS, &flags);
    ::close (dir);
    EXPECT_TRUE (error.contains ("is append-only or immutable")) << error;
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*").isEmpty());
}

// A new file gets the permissions the umask leaves; a symlink, or a chain of
// two, or a relative one in another folder, keeps pointing at its file.
TEST (OutputFile, ModesAndSymlinks)
{
    for (const mode_t mask : { 022, 077 })
    {
        SCOPED_TRACE (mask);
        Scratch scratch;
        const auto before = ::umask (mask);
        OutputFile file;
        const auto error = file.open (scratch / "new.wav");
        const auto commit = file.commit();
        ::umask (before);
        ASSERT_TRUE (error.isEmpty() && commit.isEmpty()) << error << commit;
        struct stat st {};
        ASSERT_EQ (::stat ((scratch / "new.wav").getFullPathName().toRawUTF8(), &st), 0);
        EXPECT_EQ (st.st_mode & 0777, 0666u & ~mask);
    }
    Scratch scratch;
    (scratch / "takes").createDirectory();
    (scratch / "links").createDirectory();
    const auto take = scratch / "takes/take.wav";
    take.replaceWithText ("old");
    ASSERT_EQ (::symlink ("../takes/take.wav", (scratch / "links/relative.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ((scratch / "links/relative.wav").getFullPathName().toRawUTF8(),
                          (scratch / "chain.wav").getFullPathName().toRawUTF8()), 0);
    for (const auto* name : { "links/relative.wav", "chain.wav" })
    {
        SCOPED_TRACE (name);
        OutputFile file;
        ASSERT_TRUE (file.open (scratch.folder.getChildFile (name)).isEmpty());
        file.stream().writeText (name, false, false, nullptr);
        ASSERT_TRUE (file.commit().isEmpty());
        EXPECT_EQ (take.loadFileAsString(), name);
        EXPECT_TRUE ((scratch / "links/relative.wav").isSymbolicLink());
        EXPECT_TRUE ((scratch / "chain.wav").isSymbolicLink());
    }
    // One new file named through a symlinked folder and directly.
    ASSERT_EQ (::symlink ((scratch / "takes").getFullPathName().toRawUTF8(), (scratch / "here").getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (quorvel::render::sameFile (scratch / "here/new.wav", scratch / "takes/new.wav"));
    EXPECT_FALSE (quorvel::render::sameFile (scratch / "here/new.wav", scratch / "takes/other.wav"));
}

// What a run killed at its commit left (a complete hidden file) goes at the
// next run for that target; a live run's file and other hidden files stay.
TEST (OutputFile, LeftoversOfAKilledRunAreRemovedAtTheNext)
{
    Scratch scratch;
    constexpr int gone = 3999999;
    if (::kill (gone, 0) == 0 || errno != ESRCH)
        GTEST_SKIP() << "a process " << gone << " exists";
    const juce::String dead = ".out.wav.quorvel-" + juce::String (gone) + "-0123456789abcdef",
                       live = ".out.wav.quorvel-" + juce::String (static_cast<int> (::getppid())) + "-0123456789abcdef";
    for (const auto& name : { dead, live, juce::String (".out.wav.swp"), juce::String (".other.wav.quorvel-3999999-00") })
        scratch.folder.getChildFile (name).replaceWithText ("left");
    OutputFile file;
    ASSERT_TRUE (file.open (scratch / "out.wav").isEmpty());
    EXPECT_FALSE (scratch.folder.getChildFile (dead).exists());
    EXPECT_TRUE (scratch.folder.getChildFile (live).exists());
    EXPECT_TRUE ((scratch / ".out.wav.swp").exists());
    EXPECT_TRUE ((scratch / ".other.wav.quorvel-3999999-00").exists());
}

} // namespace
