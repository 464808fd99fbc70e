// A file written the way the renderer's promise needs: the old contents stay
// until the new ones are complete and on the disk, and a failure or an
// interruption at any point leaves nothing behind.
//
// A regular target (new, or replaced keeping its permission bits) is written
// into a file of its own in the target's folder. Where Linux allows it that
// file has no name at all (O_TMPFILE) until it is complete, so even a crash
// or SIGKILL leaves nothing visible; elsewhere it is a hidden named file that
// a SIGINT, SIGTERM or SIGHUP removes before the program exits with 128 plus
// the signal. Committing checks every write, flushes, syncs the file, and only
// then gives it the target's name: with one link where the target is new (so
// nothing hidden can be left), with one rename where it replaces a file.
//
// A file that must not replace anything (a new preset beside others that
// other programs save into the same folder) is opened with Existing::keep:
// it takes its name only if nothing has that name at the moment it is named,
// with one link that never replaces (of the unnamed file, or of the hidden
// named one, which is then removed), and reports the name taken otherwise.
//
// A symlink stays a symlink: the file it points to is the target, replaced
// beside itself. A character device (/dev/null, a terminal) is written
// straight through, as any Unix tool writes it; a FIFO, a block device or a
// socket is refused with the reason.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quorvel::render
{

class OutputFile
{
public:
    // Where the file system allows it the temporary file has no name; a
    // caller (a test of the other path) may ask for a named one.
    enum class Temporary
    {
        unnamedWherePossible,
        named
    };

    explicit OutputFile (Temporary kind = Temporary::unnamedWherePossible);
    ~OutputFile(); // an uncommitted file disappears
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    // What committing does when the target's name has a file by then.
    enum class Existing
    {
        replace, // renamed over it, following a symlink to its file
        keep     // refused: the name is taken, and nothing was written under it
    };

    // Prepares writing `target`; an empty string, or why it cannot be written.
    juce::String open (const juce::File& target, Existing existing = Existing::replace);

    // The stream to write into: buffered, every write checked. Owned here;
    // `releaseStream` hands it to a writer that deletes it (the file itself
    // stays with this object).
    juce::OutputStream& stream();
    juce::OutputStream* releaseStream();

    // Everything written reaches the target; an empty string or the cause.
    // Call only after whatever writes into the stream has finished with it.
    juce::String commit();

    // Commits two files (the second may be null) so that a failure of
    // either, up to the moment the first is renamed, leaves both targets as
    // they were: both are completed, synced and given a name of their own
    // first, and only then renamed.
    static juce::String commitTogether (OutputFile& first, OutputFile* second);

    // What the file is in messages ("state file "), or empty.
    void setRole (const juce::String& text) { role = text; }

    // The first error any write met, or an empty string.
    juce::String error() const;

    // After a failed open or commit with Existing::keep: whether it failed
    // because a file had the target's name (any file, a symlink too).
    bool nameTaken() const { return taken; }

    bool isDevice() const { return device; }
    const juce::File& target() const { return finalTarget; }

    // SIGINT, SIGTERM and SIGHUP remove the named temporary files still open
    // and end the program with 128 + the signal; SIGXFSZ is ignored, so that
    // a file-size limit shows up as a failed write. Call once, early.
    static void handleSignals();

    class Stream;

private:
    void discard();
    juce::String prepare(); // complete, synced and named: ready to be renamed
    juce::String finish();  // renamed over the target

    Temporary kind;
    juce::File finalTarget, resolved;
    juce::String role;
    int failure = 0; // the first errno a write met
    int fd = -1;
    bool device = false, unnamed = false, committed = false;
    bool existed = false, linkedAsTarget = false; // the target was there; this file took a new target's name
    bool keep = false, taken = false;             // never replace; the name was found taken
    juce::String temporaryName; // a named temporary file, or empty
    int slot = -1;              // its place in the signal handler's list
    std::unique_ptr<Stream> owned;
    Stream* live = nullptr;
};

// What the two paths name, followed through symlinks: the same file (device
// and inode), or for a file not there yet, the same name in the same folder.
bool sameFile (const juce::File& a, const juce::File& b);

// The path a write to `file` really goes to: symlinks followed, also a
// dangling one, to the file that will be created.
juce::File resolveTarget (const juce::File& file);

} // namespace quorvel::render
