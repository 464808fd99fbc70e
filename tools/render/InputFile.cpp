/*
 * Opens a recording, finds the decoder that recognises it and hands out its audio in consecutive
 * blocks. Opening must succeed before anything is read, because it sets the decoder that reading
 * and the accessors dereference. The decoder pulls its bytes through a ByteSource over the
 * descriptor that InputFile owns and closes. Failures become complete sentences with the quoted
 * path: opening returns them, reading keeps them for `error()`.
 */
#include "InputFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::render
{

namespace
{
juce::String quoted (const juce::File& f)
{
    return "\"" + f.getFullPathName() + "\"";
}

juce::String openError (int code)
{
    switch (code)
    {
        case ENOENT: return "no such file";
        case EACCES:
        case EPERM: return "permission denied";
        case ENAMETOOLONG: return "its path is longer than the system allows (" + juce::String (PATH_MAX) + " bytes)";
        default: return std::strerror (code);
    }
}

juce::String seconds (juce::int64 frames, double rate)
{
    return juce::String (static_cast<double> (frames) / rate, 3) + " s";
}
} // namespace

// One pread may deliver less than asked, so it is repeated until `count` is reached or nothing
// more comes. An error sticks: later calls return 0 without touching the file.
size_t ByteSource::readAt (juce::int64 offset, void* destination, size_t count)
{
    size_t got = 0;
    while (got < count && errorCode == 0)
    {
        const auto n = ::pread (fd, static_cast<char*> (destination) + got, count - got, static_cast<off_t> (offset) + static_cast<off_t> (got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            errorCode = errno;
        if (n <= 0)
            break; // the end, or a file whose reads return nothing though its size says more
        got += static_cast<size_t> (n);
    }
    return got;
}

InputFile::InputFile() = default;

InputFile::~InputFile()
{
    // Members are destroyed only after this body, so without the reset the decoder would outlive
    // the descriptor it reads through.
    decoder.reset();
    if (fd >= 0)
        ::close (fd);
}

juce::String InputFile::open (const juce::File& file)
{
    name = file;
    const auto cannot = "cannot read " + quoted (file) + ": ";
    // Not blocking on open: a FIFO without a writer would wait for ever.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        // Saved first, since the stat below may overwrite errno.
        const auto code = errno;
        struct stat st {};
        // Opening a socket fails with ENXIO; the stat recognises other special files that could
        // not be opened. A folder keeps the system's own error.
        if (code == ENXIO || (::stat (file.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode) && ! S_ISDIR (st.st_mode)))
            return cannot + "it is not a regular file (a FIFO, device or socket); give a recording on disk";
        return cannot + openError (code);
    }
    struct stat st {};
    if (::fstat (fd, &st) != 0)
        return cannot + openError (errno);
    if (S_ISDIR (st.st_mode))
        return cannot + "it is a folder";
    if (! S_ISREG (st.st_mode))
        return cannot + "it is not a regular file (a FIFO, device or socket); give a recording on disk";

    source = std::make_unique<ByteSource> (fd, static_cast<juce::int64> (st.st_size));
    juce::String why;
    // The first decoder or the first reason ends the search: a FLAC file with three channels sets
    // `why`, so Vorbis is not tried.
    for (const auto opener : { openPcm, openFlac, openVorbis })
        if (why.isEmpty() && decoder == nullptr)
            decoder = opener (*source, why);
    if (decoder == nullptr)
    {
        // Asked first, because a failed read also makes a valid file look like an unknown kind.
        if (source->failed())
            return cannot + openError (source->error());
        if (why.isEmpty())
            return cannot + "not a WAV, AIFF, FLAC or Ogg Vorbis file";
        // Reasons starting with a verb follow the name directly, as in "x.flac" has 3 channels;
        // the others need the "cannot read" opening.
        return why.startsWith ("has ") || why.startsWith ("holds ") ? quoted (file) + " " + why : cannot + why;
    }

    // Negating the range test also refuses a NaN rate, which would pass two separate comparisons.
    if (! (decoder->rate >= lowestRate && decoder->rate <= highestRate))
        return quoted (file) + " has a sample rate of " + juce::String (decoder->rate) + " Hz; only "
               + juce::String (lowestRate) + " to " + juce::String (highestRate) + " Hz can be rendered";
    if (decoder->claimed <= 0)
        return quoted (file) + " holds no audio";
    return {};
}

int InputFile::read (juce::AudioBuffer<float>& destination, juce::int64 start, int count)
{
    jassert (start == next);
    juce::ignoreUnused (start);
    // Cleared before decoding, so whatever a short block does not fill is silence.
    destination.clear (0, count);
    if (ended || count <= 0)
        return 0;
    const auto got = decoder->decode (destination.getArrayOfWritePointers(), count);
    if (got < 0)
    {
        failure = "cannot read " + quoted (name) + ": " + decoder->failure;
        return -1;
    }
    if (got == 0 && next == 0)
    {
        // Only a decoder finds this out: a FLAC stream with no frame.
        failure = quoted (name) + " holds no audio";
        return -1;
    }
    next += got;
    // With 1000 frames read in blocks of 512, the calls return 512, 488 and then 0; the short
    // second block sets this, and the decoder is not asked again.
    ended = got < count;
    return got;
}

juce::String InputFile::error() const
{
    return failure;
}

juce::String damageNote (const juce::File& file, const std::vector<Damage>& damage, double rate)
{
    if (damage.empty())
        return {};
    constexpr std::size_t named = 4;
    juce::StringArray stretches;
    juce::int64 frames = 0;
    for (std::size_t i = 0; i < damage.size(); ++i)
    {
        // Summed for every stretch, including those past the four that are named; six stretches
        // end in "and 2 more".
        frames += damage[i].frames;
        if (i < named)
            stretches.add ("frames " + juce::String (damage[i].start) + " to "
                           + juce::String (damage[i].start + damage[i].frames - 1) + " ("
                           + seconds (damage[i].start, rate) + " to " + seconds (damage[i].start + damage[i].frames, rate) + ")");
    }
    if (damage.size() > named)
        stretches.add ("and " + juce::String (static_cast<int> (damage.size() - named)) + " more");
    return quoted (file) + " is damaged: " + juce::String (frames) + " frames could not be decoded and were rendered as silence at their place, "
           + stretches.joinIntoString (", ") + "; the rest is where it belongs";
}

} // namespace quorvel::render
