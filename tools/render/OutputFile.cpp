#include "OutputFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <vector>

namespace quorvel::render
{

namespace
{
// The named temporary files that exist right now, for the signal handler.
// Fixed storage: the handler may only look at memory and call unlink. A slot
// is free (0), being filled (2) or in use (1); claimed with one atomic step,
// so that files written on two threads at once never share one.
constexpr int slots = 4;
char slotPath[slots][PATH_MAX];
std::atomic<int> slotUsed[slots] = {};
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

extern "C" void removeTemporariesAndExit (int signal)
{
    for (int i = 0; i < slots; ++i)
        if (slotUsed[i].load() == 1)
            ::unlink (slotPath[i]);
    ::_exit (128 + signal);
}

// Signals stay blocked while a temporary file's name and its slot change
// together, so the handler never sees one without the other.
struct SignalsHeld
{
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset (&set);
        for (const auto s : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&set, s);
        pthread_sigmask (SIG_BLOCK, &set, &previous);
    }
    ~SignalsHeld() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }
    sigset_t previous;
};

int claimSlot (const juce::String& path)
{
    for (int i = 0; i < slots; ++i)
        if (int free = 0; slotUsed[i].compare_exchange_strong (free, 2))
        {
            std::strncpy (slotPath[i], path.toRawUTF8(), PATH_MAX - 1);
            slotPath[i][PATH_MAX - 1] = 0;
            slotUsed[i].store (1);
            return i;
        }
    return -1;
}

void releaseSlot (int& slot)
{
    if (slot >= 0)
        slotUsed[slot].store (0);
    slot = -1;
}

juce::String describeErrno (int code)
{
    switch (code)
    {
        case ENOSPC: return "no space left on the disk";
        case EFBIG: return "the file-size limit was reached";
        case EDQUOT: return "the disk quota is used up";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "the file system is read-only";
        case ENAMETOOLONG: return "its path is longer than the system allows (" + juce::String (PATH_MAX) + " bytes)";
        case ENOENT: return "its folder no longer exists";
        case EEXIST: return "a file of that name exists already";
        default: return juce::String (std::strerror (code));
    }
}

juce::String quoted (const juce::File& f)
{
    return "\"" + f.getFullPathName() + "\"";
}

// The longest name the folder takes.
size_t longestName (const juce::File& folder)
{
    const auto n = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t> (n) : NAME_MAX;
}

// A name in `folder` nobody uses, hidden, marked as ours; as long as the
// folder allows, so the target's own name is shortened where it must be.
juce::String temporaryPath (const juce::File& target)
{
    const auto mark = ".quorvel-" + juce::String (static_cast<int> (::getpid())) + "-"
                      + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
    const auto room = longestName (target.getParentDirectory()) - 1 - mark.getNumBytesAsUTF8();
    auto name = target.getFileName();
    while (name.getNumBytesAsUTF8() > room)
        name = name.dropLastCharacters (1);
    return target.getParentDirectory().getChildFile ("." + name + mark).getFullPathName();
}

// The temporary files an earlier run for `target` left when it was killed
// between naming its file and renaming it (SIGKILL, a power cut): hidden,
// ours, for this target, made by a process that no longer exists. Removed,
// so that such a leftover costs its space only until the next run.
void removeLeftovers (const juce::File& target)
{
    DIR* dir = ::opendir (target.getParentDirectory().getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return;
    const auto name = target.getFileName();
    while (const auto* entry = ::readdir (dir))
    {
        const juce::String entryName (juce::CharPointer_UTF8 (entry->d_name));
        const auto at = entryName.lastIndexOf (".quorvel-");
        if (! entryName.startsWithChar ('.') || at < 1 || ! name.startsWith (entryName.substring (1, at)))
            continue;
        const auto pid = entryName.substring (at + 9).upToFirstOccurrenceOf ("-", false, false).getIntValue();
        if (pid <= 0 || pid == ::getpid() || ::kill (pid, 0) == 0 || errno != ESRCH)
            continue;
        const auto path = target.getParentDirectory().getChildFile (entryName).getFullPathName();
        struct stat st {};
        if (::lstat (path.toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode))
            ::unlink (path.toRawUTF8());
    }
    ::closedir (dir);
}

// A folder whose entries can be added but not replaced or removed (chattr
// +a or +i): a file renamed over its target would fail at the very end and
// leave its temporary name behind.
bool appendOnly (const juce::File& folder)
{
    const int dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    int flags = 0;
    const bool known = ::ioctl (dir, FS_IOC_GETFLAGS, &flags) == 0;
    ::close (dir);
    return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

mode_t newFileMode()
{
    const auto mask = ::umask (0);
    ::umask (mask);
    return static_cast<mode_t> (0666 & ~mask);
}
} // namespace

// Buffered writes into the file descriptor. A failed write is remembered in
// the owner's `failure` (the first errno), so that a writer that ignores a
// result (as audio writers do when they patch the header at the end) cannot
// hide it.
class OutputFile::Stream : public juce::OutputStream
{
public:
    Stream (int fileDescriptor, int& failureCode, bool seekFailuresCount, Stream*& liveFlag)
        : fd (fileDescriptor), failure (failureCode), seekCounts (seekFailuresCount), live (liveFlag)
    {
        buffer.reserve (capacity);
        live = this;
    }
    ~Stream() override
    {
        drain();
        live = nullptr;
    }

    void flush() override { drain(); }

    bool setPosition (juce::int64 position) override
    {
        if (! drain())
            return false;
        if (::lseek (fd, static_cast<off_t> (position), SEEK_SET) < 0)
        {
            if (seekCounts)
                fail (errno);
            return false;
        }
        at = position;
        return true;
    }

    juce::int64 getPosition() override { return at + static_cast<juce::int64> (buffer.size()); }

    bool write (const void* data, size_t bytes) override
    {
        if (failure != 0)
            return false;
        const auto* p = static_cast<const char*> (data);
        if (buffer.size() + bytes > capacity && ! drain())
            return false;
        if (bytes >= capacity)
            return writeAll (p, bytes);
        buffer.insert (buffer.end(), p, p + bytes);
        return true;
    }

    bool drain()
    {
        if (buffer.empty())
            return failure == 0;
        const bool ok = writeAll (buffer.data(), buffer.size());
        buffer.clear();
        return ok;
    }

private:
    bool writeAll (const char* p, size_t bytes)
    {
        while (bytes > 0 && failure == 0)
        {
            const auto n = ::write (fd, p, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                fail (n < 0 ? errno : EIO);
                return false;
            }
            p += n;
            bytes -= static_cast<size_t> (n);
            at += n;
        }
        return failure == 0;
    }

    void fail (int code)
    {
        if (failure == 0)
            failure = code;
    }

    static constexpr size_t capacity = 1 << 16;
    int fd;
    int& failure;
    bool seekCounts;
    Stream*& live;
    std::vector<char> buffer;
    juce::int64 at = 0;
};

juce::File resolveTarget (const juce::File& file)
{
    juce::String path = file.getFullPathName();
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st {};
        if (::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISLNK (st.st_mode))
            break;
        std::array<char, PATH_MAX> link {};
        const auto n = ::readlink (path.toRawUTF8(), link.data(), link.size() - 1);
        if (n <= 0)
            break;
        const juce::String text (juce::CharPointer_UTF8 (link.data()), static_cast<size_t> (n));
        path = juce::File (path).getParentDirectory().getChildFile (text).getFullPathName();
    }
    return juce::File (path);
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    const bool hasA = ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0;
    const bool hasB = ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0;
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB)
        return false;
    // Neither exists yet: the same name in the same folder, however reached.
    const auto ra = resolveTarget (a), rb = resolveTarget (b);
    if (ra.getFileName() != rb.getFileName())
        return false;
    struct stat pa {}, pb {};
    if (::stat (ra.getParentDirectory().getFullPathName().toRawUTF8(), &pa) != 0
        || ::stat (rb.getParentDirectory().getFullPathName().toRawUTF8(), &pb) != 0)
        return ra.getParentDirectory() == rb.getParentDirectory();
    return pa.st_dev == pb.st_dev && pa.st_ino == pb.st_ino;
}

OutputFile::OutputFile (Temporary temporary) : kind (temporary) {}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::discard()
{
    // The writer may still hold the stream; without a file behind it any
    // further write fails instead of landing anywhere.
    owned.reset();
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (temporaryName.isNotEmpty() && ! committed)
    {
        SignalsHeld held;
        ::unlink (temporaryName.toRawUTF8());
        releaseSlot (slot);
    }
    temporaryName.clear();
}

juce::String OutputFile::open (const juce::File& requested, Existing existing)
{
    // A name that must be free is taken as it stands: a symlink there, even
    // one pointing nowhere, has it.
    keep = existing == Existing::keep;
    taken = false;
    const auto target = keep ? requested : resolveTarget (requested);
    finalTarget = requested;
    const auto cannot = "cannot write " + role + quoted (requested) + ": ";
    failure = 0;

    struct stat st {};
    const bool exists = ::stat (target.getFullPathName().toRawUTF8(), &st) == 0;
    if (keep && (exists || ::lstat (target.getFullPathName().toRawUTF8(), &st) == 0))
    {
        taken = true;
        return cannot + describeErrno (EEXIST);
    }
    if (exists && ! S_ISREG (st.st_mode))
    {
        if (S_ISDIR (st.st_mode))
            return cannot + "it is a folder";
        if (S_ISFIFO (st.st_mode))
            return cannot + "it is a FIFO; audio files need a file that can be rewound to complete their header";
        if (S_ISBLK (st.st_mode))
            return cannot + "it is a block device (a disk); write to a file on it instead";
        if (! S_ISCHR (st.st_mode))
            return cannot + "it is a socket or other special file";
        // A character device: straight through, no temporary file, no rename.
        fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return cannot + describeErrno (errno);
        device = true;
        owned = std::make_unique<Stream> (fd, failure, false, live);
        return {};
    }

    const auto folder = target.getParentDirectory();
    struct stat fs {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &fs) != 0 || ! S_ISDIR (fs.st_mode))
        return cannot + "no folder " + quoted (folder);
    if (const auto length = target.getFileName().getNumBytesAsUTF8(); length > longestName (folder))
        return cannot + "its name is " + juce::String (static_cast<int> (length)) + " bytes long, longer than the "
               + juce::String (static_cast<int> (longestName (folder))) + " its folder allows";
    if (appendOnly (folder))
        return cannot + "its folder " + quoted (folder) + " is append-only or immutable, so no file in it can be replaced";
    removeLeftovers (target);

    const auto mode = exists ? static_cast<mode_t> (st.st_mode & 07777) : newFileMode();
    int unnamedError = 0;
#ifdef O_TMPFILE
    if (kind == Temporary::unnamedWherePossible)
    {
        fd = ::open (folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        unnamedError = fd < 0 ? errno : 0;
    }
#endif
    unnamed = fd >= 0;
    if (fd < 0)
    {
        // A folder we may not write; any other refusal means this file
        // system has no unnamed files, and a named one takes their place.
        if (unnamedError == EACCES || unnamedError == EPERM || unnamedError == EROFS)
            return cannot + describeErrno (unnamedError);
        SignalsHeld held;
        auto name = temporaryPath (target);
        fd = ::open (name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return cannot + describeErrno (errno);
        temporaryName = name;
        slot = claimSlot (name);
    }
    if (exists && ::geteuid() == 0)
        [[maybe_unused]] const auto owner = ::fchown (fd, st.st_uid, st.st_gid);
    if (::fchmod (fd, mode) != 0)
    {
        const auto code = errno;
        discard();
        return cannot + describeErrno (code);
    }
    finalTarget = requested;
    resolved = target;
    existed = exists;
    owned = std::make_unique<Stream> (fd, failure, true, live);
    return {};
}

juce::OutputStream& OutputFile::stream()
{
    jassert (owned != nullptr);
    return *owned;
}

juce::OutputStream* OutputFile::releaseStream()
{
    return owned.release();
}

juce::String OutputFile::error() const
{
    return failure != 0 ? describeErrno (failure) : juce::String();
}

juce::String OutputFile::commit()
{
    if (const auto error = prepare(); error.isNotEmpty())
        return error;
    return finish();
}

juce::String OutputFile::commitTogether (OutputFile& first, OutputFile* second)
{
    // Everything that can fail for want of space, a folder or a link is done
    // for both before either takes its target's place: a failure then
    // leaves both old files.
    if (const auto error = first.prepare(); error.isNotEmpty())
    {
        if (second != nullptr)
            second->discard();
        return error;
    }
    if (second != nullptr)
        if (const auto error = second->prepare(); error.isNotEmpty())
        {
            first.discard();
            return error;
        }
    if (const auto error = first.finish(); error.isNotEmpty())
    {
        if (second != nullptr)
            second->discard();
        return error;
    }
    return second != nullptr ? second->finish() : juce::String();
}

juce::String OutputFile::prepare()
{
    const auto cannot = "cannot write " + role + quoted (finalTarget) + ": ";
    if (live != nullptr)
        live->drain();
    owned.reset();
    if (failure != 0)
    {
        const auto code = failure;
        discard();
        return cannot + describeErrno (code);
    }
    if (device)
        return {};

    const auto fail = [&] (int code)
    {
        discard();
        return cannot + describeErrno (code);
    };
    if (::fsync (fd) != 0)
        return fail (errno);

    if (unnamed)
    {
        // Named only now that it is complete. A target that does not exist
        // yet gets its name at once, so not even SIGKILL can leave a hidden
        // file behind; one that exists is replaced by a rename next. Until
        // then, a new target counts as this file's temporary name: a failure
        // removes it, and nothing that was there is lost.
        SignalsHeld held;
        const auto proc = "/proc/self/fd/" + juce::String (fd);
        const auto link = [&] (const juce::String& name)
        {
            return ::linkat (AT_FDCWD, proc.toRawUTF8(), AT_FDCWD, name.toRawUTF8(), AT_SYMLINK_FOLLOW) == 0
                   || (errno != EEXIST && ::linkat (fd, "", AT_FDCWD, name.toRawUTF8(), AT_EMPTY_PATH) == 0);
        };
        auto name = resolved.getFullPathName();
        linkedAsTarget = ! existed && link (name);
        if (! linkedAsTarget && keep)
        {
            // Another file took the name meanwhile; it stays as it is.
            const auto code = errno;
            taken = code == EEXIST;
            return fail (code);
        }
        if (! linkedAsTarget)
        {
            name = temporaryPath (resolved);
            if (! link (name))
                return fail (errno);
        }
        temporaryName = name;
        slot = claimSlot (name);
    }
    const auto closed = ::close (fd);
    fd = -1;
    if (closed != 0 && errno != EINTR)
        return fail (errno);
    return {};
}

juce::String OutputFile::finish()
{
    const auto cannot = "cannot write " + role + quoted (finalTarget) + ": ";
    if (device)
    {
        const auto result = ::close (fd);
        fd = -1;
        committed = true;
        return result != 0 && errno != EINTR ? cannot + describeErrno (errno) : juce::String();
    }
    const auto target = resolved;
    {
        SignalsHeld held;
        // A file that must not replace one takes its name with a link, which
        // fails where the name has a file by then; the hidden name goes after.
        const auto named = linkedAsTarget
                           || (keep ? ::link (temporaryName.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0
                                    : ::rename (temporaryName.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0);
        if (! named)
        {
            const auto code = errno;
            taken = keep && code == EEXIST;
            discard();
            return cannot + describeErrno (code);
        }
        if (keep && ! linkedAsTarget)
            ::unlink (temporaryName.toRawUTF8());
        committed = true;
        releaseSlot (slot);
        temporaryName.clear();
    }
    // The new name on the disk too; a folder that cannot be synced (some
    // network file systems) has done what it can.
    const auto dir = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }
    return {};
}

void OutputFile::handleSignals()
{
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndExit;
    sigemptyset (&action.sa_mask);
    for (const auto s : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&action.sa_mask, s);
    for (const auto s : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction (s, &action, nullptr);
    std::signal (SIGXFSZ, SIG_IGN);
}

} // namespace quorvel::render
