// Ogg Vorbis through the codec's file layer. A chain of streams plays as one
// recording only when every link has the first one's rate and channels; any
// other chain is refused before a sample is read, since its later links
// cannot be rendered at the first one's rate and layout. A hole (a page that
// is damaged or missing) cannot be placed exactly, so a file with one is
// refused where it is found rather than rendered with the audio after it
// moved.
#include "InputDecoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quorvel::render
{

namespace
{
juce::String layoutText (const vorbis_info& i)
{
    return juce::String (i.rate) + " Hz " + (i.channels == 1 ? "mono" : i.channels == 2 ? "stereo" : juce::String (i.channels) + " channels");
}

class Vorbis final : public Decoder
{
public:
    explicit Vorbis (ByteSource& s) : source (s) {}
    ~Vorbis() override
    {
        if (opened)
            ov_clear (&file);
    }

    juce::String start()
    {
        const ov_callbacks callbacks { readCallback, seekCallback, nullptr, tellCallback };
        if (ov_open_callbacks (this, &file, nullptr, 0, callbacks) != 0)
            return "its Ogg Vorbis headers are missing or damaged";
        opened = true;
        const auto links = ov_streams (&file);
        const auto* first = ov_info (&file, 0);
        if (first == nullptr || links < 1)
            return "its Ogg Vorbis headers are missing or damaged";
        for (long link = 1; link < links; ++link)
        {
            const auto* other = ov_info (&file, static_cast<int> (link));
            if (other == nullptr || other->rate != first->rate || other->channels != first->channels)
                return "it is a chain of Ogg Vorbis streams that differ: stream " + juce::String (link + 1) + " is "
                       + (other == nullptr ? juce::String ("unreadable") : layoutText (*other)) + ", stream 1 "
                       + layoutText (*first) + "; only a chain of one rate and channel count can be rendered";
        }
        rate = static_cast<double> (first->rate);
        channels = first->channels;
        const auto total = ov_pcm_total (&file, -1);
        claimed = total > 0 ? static_cast<juce::int64> (total) : 0;
        return {};
    }

    int decode (float* const* destination, int count) override
    {
        int done = 0;
        while (done < count)
        {
            // At the start of a chain's next link the codec's position can
            // run ahead of the samples it gave; it is put back where the
            // samples are, as the framework's reader does, a bounded number
            // of times.
            const auto at = position + done;
            if (ov_pcm_tell (&file) != at)
            {
                if (++seeks > 2 * ov_streams (&file) + 8 || ov_pcm_seek (&file, at) != 0)
                    return fail (at, "it cannot be decoded past ");
            }
            float** pcm = nullptr;
            int link = 0;
            const auto n = ov_read_float (&file, &pcm, count - done, &link);
            if (n == 0 && ov_pcm_tell (&file) != at && at < claimed)
                continue;
            if (n == 0)
                break;
            if (n < 0 || ov_info (&file, link) == nullptr || ov_info (&file, link)->channels != channels)
            {
                if (source.failed())
                {
                    failure = "reading failed: " + juce::String (std::strerror (source.error()));
                    return -1;
                }
                return fail (at, n == OV_HOLE ? "it is damaged at " : "it cannot be decoded past ",
                             n == OV_HOLE ? " (Ogg pages are missing or corrupt there)" : "");
            }
            for (int c = 0; c < channels; ++c)
                std::copy_n (pcm[c], n, destination[c] + done);
            done += static_cast<int> (n);
        }
        position += done;
        return done;
    }

private:
    int fail (juce::int64 at, const char* what, const char* why = "")
    {
        char where[32];
        std::snprintf (where, sizeof where, "%.3f", static_cast<double> (at) / rate);
        failure = juce::String (what) + juce::String (where) + " s" + why;
        return -1;
    }

    static size_t readCallback (void* to, size_t size, size_t count, void* me)
    {
        auto& self = *static_cast<Vorbis*> (me);
        if (size == 0)
            return 0;
        const auto got = self.source.readAt (self.offset, to, size * count);
        self.offset += static_cast<juce::int64> (got);
        return got / size;
    }
    static int seekCallback (void* me, ogg_int64_t to, int whence)
    {
        auto& self = *static_cast<Vorbis*> (me);
        const juce::int64 base = whence == SEEK_CUR ? self.offset : whence == SEEK_END ? self.source.size() : 0;
        const auto target = base + static_cast<juce::int64> (to);
        if (target < 0)
            return -1;
        self.offset = target;
        return 0;
    }
    static long tellCallback (void* me) { return static_cast<long> (static_cast<Vorbis*> (me)->offset); }

    ByteSource& source;
    OggVorbis_File file {};
    bool opened = false;
    juce::int64 offset = 0, position = 0;
    long seeks = 0;
};
} // namespace

std::unique_ptr<Decoder> openVorbis (ByteSource& source, juce::String& why)
{
    juce::uint8 head[4];
    if (source.readAt (0, head, 4) < 4 || std::memcmp (head, "OggS", 4) != 0)
        return nullptr;
    auto vorbis = std::make_unique<Vorbis> (source);
    why = vorbis->start();
    if (why.isEmpty() && (vorbis->channels < 1 || vorbis->channels > 2))
        why = "has " + juce::String (vorbis->channels) + " channels; only mono and stereo can be rendered";
    if (why.isNotEmpty())
        return nullptr;
    return vorbis;
}

} // namespace quorvel::render
