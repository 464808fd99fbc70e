// Reading and replacing the standalone's own files (its settings and the
// copy of a settings file it could not read) without ever leaving a file
// half written: the new contents go into a file of their own in the same
// folder, every write is checked, the file is synced and only then renamed
// over the old one, and the folder is synced after the rename. A symlink
// stays a symlink: the file it points to is the one replaced, beside itself,
// so a settings file kept in a dotfiles repository is updated there.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace quorvel::standalone
{

// The file `path` finally names, its symlinks followed (a relative link
// against its own folder; a dangling one gives the file it would create).
// Gives `path` itself after 40 links, as the system would refuse to go on.
juce::File followLinks (const juce::File& path);

// Replaces the contents of the file `path` names (through its symlinks) with
// `size` bytes; a replaced file keeps its permission bits, a new one gets the
// umask's. An empty string, or why it could not be written (nothing changed).
juce::String replaceContents (const juce::File& path, const void* data, std::size_t size);

// Removes what a replaceContents of `path` left when its process died
// between writing its temporary file and renaming it (a kill at that very
// moment): the hidden temporary files of processes that no longer run.
void removeStaleTemporaries (const juce::File& path);

struct FileContents
{
    bool exists = false;      // false: no file (or a dangling symlink), nothing else to say
    juce::MemoryBlock data;   // the whole file when `problem` is empty
    juce::String problem;     // why it could not be read
};

// Reads a whole regular file of at most `limit` bytes. A folder, FIFO or
// device is refused (never waited on), and so is a larger file.
FileContents readContents (const juce::File& path, std::size_t limit);

// The system's reason for an error number, as a guitarist reads it.
juce::String describeError (int code);

} // namespace quorvel::standalone
