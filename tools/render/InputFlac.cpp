// FLAC through the codec's own stream decoder, which says what it could not
// decode: a frame whose checksum fails comes out silent, a frame it cannot
// even find is skipped. Every frame carries the number of its first sample,
// so each decoded frame is put at its own place and a missing one leaves
// silence of its length there; nothing after a damaged frame moves.
#include "InputDecoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace quorvel::render
{

namespace
{
class Flac final : public Decoder
{
public:
    explicit Flac (ByteSource& s) : source (s) {}
    ~Flac() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool start()
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;
        position = 0;
        frames.clear();
        ended = false;
        return FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                                 eofCallback, writeCallback, metadataCallback, errorCallback, this)
                   == FLAC__STREAM_DECODER_INIT_STATUS_OK
               && FLAC__stream_decoder_process_until_end_of_metadata (decoder) && haveInfo;
    }

    void restart()
    {
        FLAC__stream_decoder_delete (decoder);
        decoder = nullptr;
        offset = 0;
        start();
    }

    // The length when the stream does not give it: every frame decoded once.
    juce::int64 measure()
    {
        counting = true;
        while (next())
            frames.clear();
        counting = false;
        return measured;
    }

    int decode (float* const* destination, int count) override
    {
        int done = 0;
        while (done < count)
        {
            if (frames.empty() && ! next())
                break;
            auto& f = frames.front();
            const auto frameAt = f.start + f.used;
            if (frameAt > position)
            {
                // A stretch that no frame delivered: silence at its place.
                const auto gap = static_cast<int> (std::min<juce::int64> (frameAt - position, count - done));
                for (int c = 0; c < channels; ++c)
                    std::fill_n (destination[c] + done, gap, 0.0f);
                noteDamage (position, gap);
                done += gap;
                position += gap;
                continue;
            }
            if (frameAt < position)
            {
                // A frame over frames already given (a repeated or misnumbered
                // one): its part before the present is dropped.
                f.used += static_cast<int> (std::min<juce::int64> (position - frameAt, f.length - f.used));
            }
            const auto n = std::min (count - done, f.length - f.used);
            for (int c = 0; c < channels; ++c)
                std::copy_n (f.samples[static_cast<size_t> (c)].data() + f.used, n, destination[c] + done);
            if (f.silenced && n > 0)
                noteDamage (position, n);
            f.used += n;
            done += n;
            position += n;
            if (f.used >= f.length)
                frames.pop_front();
        }
        if (readFailed)
        {
            failure = "reading failed: " + juce::String (std::strerror (source.error()));
            return -1;
        }
        return done;
    }

    int bits = 0;
    bool haveInfo = false;

private:
    // Decodes until a frame is ready; false at the end.
    bool next()
    {
        while (! ended && frames.empty())
        {
            if (! FLAC__stream_decoder_process_single (decoder))
                ended = true;
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED
                || state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
                ended = true;
        }
        return ! frames.empty();
    }

    void noteDamage (juce::int64 at, juce::int64 count)
    {
        if (! damage.empty() && damage.back().start + damage.back().frames == at)
            damage.back().frames += count;
        else
            damage.push_back ({ at, count });
    }

    FLAC__StreamDecoderWriteStatus take (const FLAC__Frame* frame, const FLAC__int32* const* buffer)
    {
        const auto& h = frame->header;
        const auto first = static_cast<juce::int64> (h.number.sample_number);
        const bool fits = static_cast<int> (h.channels) == channels && static_cast<int> (h.bits_per_sample) == bits
                          && h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                          && (claimed <= 0 || first < claimed);
        // After lost sync the decoder fills the frames it could not find
        // with silence of their length; a silent frame then is one of those.
        bool silenced = crcFailed;
        if (troubled && ! silenced)
        {
            silenced = true;
            for (unsigned c = 0; c < h.channels && silenced; ++c)
                for (unsigned i = 0; i < h.blocksize && silenced; ++i)
                    silenced = buffer[c][i] == 0;
        }
        troubled = troubled && silenced;
        crcFailed = false;
        if (! fits)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; // its stretch stays a gap
        // One call to the decoder may deliver more than one frame (a frame
        // that failed its checksum, then the next one): they queue.
        Frame f;
        f.start = first;
        f.length = static_cast<int> (h.blocksize);
        if (claimed > 0)
            f.length = static_cast<int> (std::min<juce::int64> (f.length, claimed - first));
        f.silenced = silenced;
        if (counting)
        {
            measured = std::max (measured, first + f.length);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const auto shift = 32 - bits;
        for (int c = 0; c < channels; ++c)
        {
            auto& out = f.samples[static_cast<size_t> (c)];
            out.resize (static_cast<size_t> (f.length));
            for (int i = 0; i < f.length; ++i)
                out[static_cast<size_t> (i)] =
                    static_cast<float> (static_cast<FLAC__int32> (static_cast<FLAC__uint32> (buffer[c][i]) << shift)) * fixedToFloat;
        }
        frames.push_back (std::move (f));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* me)
    {
        auto& self = *static_cast<Flac*> (me);
        const auto got = self.source.readAt (self.offset, buffer, *bytes);
        self.offset += static_cast<juce::int64> (got);
        *bytes = got;
        if (self.source.failed())
        {
            self.readFailed = true;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 to, void* me)
    {
        auto& self = *static_cast<Flac*> (me);
        if (to > static_cast<FLAC__uint64> (self.source.size()))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        self.offset = static_cast<juce::int64> (to);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* at, void* me)
    {
        *at = static_cast<FLAC__uint64> (static_cast<Flac*> (me)->offset);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* me)
    {
        *length = static_cast<FLAC__uint64> (static_cast<Flac*> (me)->source.size());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* me)
    {
        auto& self = *static_cast<Flac*> (me);
        return self.offset >= self.source.size();
    }
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* me)
    {
        return static_cast<Flac*> (me)->take (frame, buffer);
    }
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* me)
    {
        auto& self = *static_cast<Flac*> (me);
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO || self.haveInfo)
            return;
        const auto& info = m->data.stream_info;
        self.rate = info.sample_rate;
        self.channels = static_cast<int> (info.channels);
        self.bits = static_cast<int> (info.bits_per_sample);
        self.claimed = static_cast<juce::int64> (info.total_samples);
        self.haveInfo = true;
    }
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* me)
    {
        // A frame that fails its checksum is still delivered, silent; after
        // the others (lost sync, a header or stream that cannot be parsed)
        // the frames not found come as silence, or are missing and leave a
        // gap.
        auto& self = *static_cast<Flac*> (me);
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            self.crcFailed = true;
        else
            self.troubled = true;
    }

    ByteSource& source;
    FLAC__StreamDecoder* decoder = nullptr;
    juce::int64 offset = 0;   // in the file
    juce::int64 position = 0; // the next frame to give
    struct Frame
    {
        juce::int64 start = 0;
        int length = 0, used = 0;
        bool silenced = false;
        std::vector<float> samples[2];
    };
    std::deque<Frame> frames;
    juce::int64 measured = 0;
    bool ended = false, crcFailed = false, troubled = false, readFailed = false, counting = false;
};
} // namespace

std::unique_ptr<Decoder> openFlac (ByteSource& source, juce::String& why)
{
    juce::uint8 head[4];
    if (source.readAt (0, head, 4) < 4 || std::memcmp (head, "fLaC", 4) != 0)
        return nullptr;
    auto flac = std::make_unique<Flac> (source);
    if (! flac->start())
    {
        why = "its FLAC stream information is missing or damaged";
        return nullptr;
    }
    if (flac->channels < 1 || flac->channels > 2)
    {
        why = "has " + juce::String (flac->channels) + " channels; only mono and stereo can be rendered";
        return nullptr;
    }
    if (flac->bits < 4 || flac->bits > 32)
    {
        why = "its " + juce::String (flac->bits) + "-bit FLAC samples cannot be decoded";
        return nullptr;
    }
    if (flac->claimed <= 0)
    {
        // A stream written without its length (a live encoder): every frame
        // is decoded once to find it, then the stream starts again.
        flac->claimed = flac->measure();
        flac->restart();
        flac->claimed = std::max<juce::int64> (flac->claimed, 0);
    }
    return flac;
}

} // namespace quorvel::render

