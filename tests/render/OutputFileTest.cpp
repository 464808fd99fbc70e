// OutputFile on its own: the named temporary file of file systems without
// unnamed ones, removed on failure and on the three signals; nothing visible
// while an unnamed one is written; the old contents kept until commit.
#include "OutputFile.h"
#include "ProgramRig.h"

#include <csignal>
#include <fcntl.h>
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

} // namespace
