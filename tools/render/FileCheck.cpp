/*
 * Loads a whole file into memory, or answers with a phrase saying why it was not loaded. The path
 * is opened first, and kind and size are then asked of the open descriptor, so checks and reads
 * concern the same file even if the path is replaced in between. The refusal for size is worded
 * with the same formatter that callers can use.
 */
#include "FileCheck.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::render
{

// Units are powers of 1024: 1572864 bytes give "1.5 MB", and 1536 MB become "1.5 GB". Below 1 MB
// the count stays exact.
juce::String sizeText (juce::int64 bytes)
{
    if (bytes < 1024 * 1024)
        return juce::String (bytes) + " bytes";
    const auto mb = static_cast<double> (bytes) / (1024.0 * 1024.0);
    return mb < 1024.0 ? juce::String (mb, 1) + " MB" : juce::String (mb / 1024.0, 1) + " GB";
}

// A file refused by the checks leaves `data` untouched, but a read that fails midway leaves the
// bytes read so far in it, so callers must go by the returned text.
juce::String readRegularFile (const juce::File& file, juce::int64 limit, juce::MemoryBlock& data)
{
    // Not blocking on open: a FIFO without a writer would wait for ever.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT         ? juce::String ("no such file")
               : errno == ENAMETOOLONG ? "its path is longer than the system allows (" + juce::String (PATH_MAX) + " bytes)"
                                       : juce::String (std::strerror (errno));
    struct stat st {};
    juce::String error;
    if (::fstat (fd, &st) != 0)
        error = std::strerror (errno);
    else if (S_ISDIR (st.st_mode))
        error = "it is a folder";
    else if (! S_ISREG (st.st_mode))
        error = juce::String (S_ISFIFO (st.st_mode) ? "it is a FIFO" : "it is a device or socket") + ", not a regular file";
    else if (st.st_size > limit)
    {
        // Just past the limit both round alike: then in bytes.
        const bool alike = sizeText (st.st_size) == sizeText (limit);
        // With a limit of 1048576, a file of 1048577 bytes would read "1.0 MB, more than the 1.0
        // MB".
        error = "it is " + (alike ? juce::String (st.st_size) + " bytes" : sizeText (st.st_size)) + ", more than the "
                + (alike ? juce::String (limit) + " bytes" : sizeText (limit)) + " such a file can be";
    }
    else
    {
        data.setSize (static_cast<size_t> (st.st_size));
        size_t got = 0;
        while (got < data.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                error = std::strerror (errno);
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t> (n);
        }
        data.setSize (got); // a file that shrank meanwhile is what it is now
    }
    ::close (fd);
    return error;
}

} // namespace quorvel::render
