/*
 * Reads small files whole and replaces them in one step. A replacement is written to a temporary
 * beside the link-resolved target, flushed, closed and only then renamed over it, so a failure
 * before the rename leaves the old contents in place. Temporaries carry the writer's process id,
 * by which removeStaleTemporaries later finds those left by processes that have ended. Failures
 * come back as text made by describeError: an empty string from replaceContents, or an empty
 * problem in FileContents, means success.
 */
#include "SafeFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::standalone
{
namespace
{
constexpr int linkLimit = 40; // the system's own limit on links in a path

juce::String nameOf (const juce::File& f) { return "\"" + f.getFullPathName() + "\""; }

// write may take only part of the data, so the loop goes on from where it stopped. code is set
// only when the result is false.
bool writeAll (int fd, const char* data, std::size_t size, int& code)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        // No progress and no error would loop for ever, so it is reported as a full disk.
        if (written == 0)
        {
            code = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t> (written);
    }
    return true;
}

// Shared by the writer and the cleanup, which expects the process id right after it: for "a.xml"
// and process 812, ".a.xml.tmp-812-" and then two more numbers.
juce::String temporaryPrefix (const juce::File& target) { return "." + target.getFileName() + ".tmp-"; }

// A hidden name beside the target that no other file has yet, with the
// writing process's id in it.
juce::String temporaryNameFor (const juce::File& target, int attempt)
{
    return target.getParentDirectory()
        .getChildFile (temporaryPrefix (target) + juce::String (::getpid()) + "-"
                       + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)) + "-" + juce::String (attempt))
        .getFullPathName();
}
} // namespace

// The phrases are worded to follow a colon in a longer message. Codes without one of their own get
// the system's text in lower case.
juce::String describeError (int code)
{
    switch (code)
    {
        case ENOSPC: return "no space left on the disk";
        case EDQUOT: return "the disk quota is used up";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "the disk is read-only";
        case ENOENT: return "the folder does not exist";
        case EFBIG: return "the file-size limit was reached";
        case EIO: return "the disk reported an input/output error";
        default: return juce::String (std::strerror (code)).toLowerCase();
    }
}

juce::File followLinks (const juce::File& path)
{
    auto current = path;
    // The bound ends a ring of links; the path then comes back as it was given.
    for (int i = 0; i < linkLimit; ++i)
    {
        struct stat st {};
        // lstat looks at the link itself. It also fails on a missing file, so a link to nothing
        // resolves to the name it points at, which can then be created.
        if (::lstat (current.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISLNK (st.st_mode))
            return current;
        char buffer[4096];
        // readlink adds no terminator, so one byte is held back for it.
        const auto length = ::readlink (current.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
        if (length <= 0)
            return current;
        buffer[length] = 0;
        const auto link = juce::String::fromUTF8 (buffer, static_cast<int> (length));
        // A relative link counts from the folder that holds the link, not from the working
        // directory.
        current = link.startsWithChar ('/') ? juce::File (link) : current.getParentDirectory().getChildFile (link);
    }
    return path;
}

juce::String replaceContents (const juce::File& path, const void* data, std::size_t size)
{
    // Renaming over a link would replace the link itself, so the work is done on the file it leads
    // to. Messages still name the path the caller gave.
    const auto target = followLinks (path);
    const auto cannot = "cannot write " + nameOf (path) + ": ";

    struct stat st {};
    const bool exists = ::stat (target.getFullPathName().toRawUTF8(), &st) == 0;
    if (exists && ! S_ISREG (st.st_mode))
        return cannot + "it is not a plain file";

    int fd = -1;
    juce::String temporary;
    // O_EXCL refuses a name already in use. Only that failure is worth another name, up to 8
    // times; others end the save at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        temporary = temporaryNameFor (target, attempt);
        fd = ::open (temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return cannot + describeError (errno);
    }
    if (fd < 0)
        return cannot + describeError (EEXIST);

    int code = 0;
    bool ok = true;
    if (exists)
    {
        // Only root can generally give a file away, and failing to do so does not stop the save.
        // The owner is set before the mode because changing it can clear the set-id bits.
        if (::geteuid() == 0)
            [[maybe_unused]] const auto owner = ::fchown (fd, st.st_uid, st.st_gid);
        ok = ::fchmod (fd, st.st_mode & 07777) == 0;
        code = ok ? 0 : errno;
    }
    ok = ok && writeAll (fd, static_cast<const char*> (data), size, code);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (ok && ::fsync (fd) != 0)
    {
        ok = false;
        code = errno;
    }
    // close can report a write error that was held back until now. An earlier failure keeps its
    // own code.
    if (::close (fd) != 0 && ok && errno != EINTR)
    {
        ok = false;
        code = errno;
    }
    // The rename swaps the file in one step: others opening the target find the old contents or
    // the new, not a mixture. It needs both names on one file system, hence the temporary in the
    // same folder.
    if (ok && ::rename (temporary.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ok = false;
        code = errno;
    }
    if (! ok)
    {
        ::unlink (temporary.toRawUTF8());
        return cannot + describeError (code);
    }

    // The new name on the disk too; a folder that cannot be synced (some
    // network file systems) has done what it can.
    const auto folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return {};
}

void removeStaleTemporaries (const juce::File& path)
{
    const auto target = followLinks (path);
    const auto prefix = temporaryPrefix (target);
    for (const auto& f : target.getParentDirectory().findChildFiles (juce::File::findFiles, false, prefix + "*"))
    {
        // Takes the digits between the prefix and the next '-', so ".a.xml.tmp-812-55-0" gives
        // "812". A name without a plain number there is left alone.
        const auto pid = f.getFileName().substring (prefix.length()).upToFirstOccurrenceOf ("-", false, false);
        if (! pid.containsOnly ("0123456789") || pid.isEmpty())
            continue;
        // Signal 0 only asks whether the process exists. A permission error means it does, under
        // another user, so only ESRCH lets the file go.
        if (::kill (static_cast<pid_t> (pid.getLargeIntValue()), 0) != 0 && errno == ESRCH)
            f.deleteFile();
    }
}

FileContents readContents (const juce::File& path, std::size_t limit)
{
    FileContents result;
    // Non-blocking, so that a FIFO put in the file's place is not waited on.
    const auto fd = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        const auto code = errno;
        // A missing file or folder is reported as absent with no problem text, so callers can tell
        // it from a file that is there but cannot be opened.
        result.exists = code != ENOENT && code != ENOTDIR;
        if (result.exists)
            result.problem = describeError (code);
        return result;
    }
    result.exists = true;
    struct stat st {};
    // Asking the open descriptor checks the very file that will be read, even if the path is given
    // to another meanwhile.
    if (::fstat (fd, &st) != 0)
        result.problem = describeError (errno);
    else if (! S_ISREG (st.st_mode))
        result.problem = S_ISDIR (st.st_mode) ? "it is a folder" : "it is not a plain file";
    else if (static_cast<unsigned long long> (st.st_size) > limit)
        result.problem = "it is larger than " + juce::String (limit / (1024 * 1024)) + " MB";
    if (result.problem.isNotEmpty())
    {
        ::close (fd);
        return result;
    }

    // Read to the end, whatever the size said when it was opened, up to the limit.
    char buffer[65536];
    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            result.problem = describeError (errno);
            break;
        }
        if (got == 0)
            break;
        result.data.append (buffer, static_cast<std::size_t> (got));
        // The file may have grown since the size check. Testing after each append lets the data
        // pass the limit by at most one buffer, 65536 bytes.
        if (result.data.getSize() > limit)
        {
            result.problem = "it is larger than " + juce::String (limit / (1024 * 1024)) + " MB";
            break;
        }
    }
    ::close (fd);
    // A failed read hands back no partial contents.
    if (result.problem.isNotEmpty())
        result.data.reset();
    return result;
}

} // namespace quorvel::standalone
