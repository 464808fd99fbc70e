// FLAC through the codec's own stream decoder, which says what it could not
// decode: a frame whose checksum fails is not delivered (or comes out
// silent), a frame it cannot even find is skipped. The frames are taken in
// the order the decoder delivers them, each as long as its own header says,
// one after the other; the number in each frame's header (a frame number in
// a fixed-blocksize stream, a sample number in a variable one) only shows
// where frames went missing, and their stretch is silence of its length at
// its place, so nothing after a damaged frame moves. What the stream
// information claims (block sizes, the length) is a hint: a stream holding
// more frames than its length says is read to its last frame.
#include "InputDecoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace quorvel::render
{

namespace
{
// What a frame's own header says about its place, read from the file's bytes:
// the decoder turns a frame number into a sample number with the block size
// the stream information claims, which is only a hint.
struct FrameHeader
{
    bool variable = false; // numbered by sample (variable block size), else by frame
    juce::uint64 number = 0;
    int blockSize = 0, channels = 0;
};

juce::uint8 crc8 (const juce::uint8* p, size_t n)
{
    unsigned crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    return static_cast<juce::uint8> (crc);
}

constexpr size_t longestHeader = 16; // sync and codes 4, number 7, block size 2, rate 2, checksum 1

// A frame header at `p` (`n` bytes there), checksum and all; false when the
// bytes are none.
bool parseHeader (const juce::uint8* p, size_t n, FrameHeader& h)
{
    if (n < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
        return false;
    const int sizeCode = p[2] >> 4, rateCode = p[2] & 0x0f, assignment = p[3] >> 4;
    if (sizeCode == 0 || rateCode == 15 || assignment > 10)
        return false;
    h.variable = (p[1] & 1) != 0;
    h.channels = assignment < 8 ? assignment + 1 : 2;
    // The number, coded as UTF-8 is (up to 36 bits in seven bytes).
    size_t at = 4;
    int ones = 0;
    while (ones < 8 && (p[at] & (0x80 >> ones)) != 0)
        ++ones;
    if (ones == 1 || ones == 8)
        return false; // a continuation byte, or eight leading ones
    const int more = ones == 0 ? 0 : ones - 1;
    juce::uint64 number = p[at] & (0xffu >> (ones + 1));
    if (at + 1 + static_cast<size_t> (more) > n)
        return false;
    for (int i = 0; i < more; ++i)
    {
        const auto c = p[at + 1 + static_cast<size_t> (i)];
        if ((c & 0xc0) != 0x80)
            return false;
        number = (number << 6) | (c & 0x3fu);
    }
    at += 1 + static_cast<size_t> (more);
    const size_t sizeBytes = sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
    const size_t rateBytes = rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0;
    if (at + sizeBytes + rateBytes + 1 > n)
        return false;
    if (sizeCode == 1)
        h.blockSize = 192;
    else if (sizeCode <= 5)
        h.blockSize = 576 << (sizeCode - 2);
    else if (sizeCode == 6)
        h.blockSize = p[at] + 1;
    else if (sizeCode == 7)
        h.blockSize = ((p[at] << 8) | p[at + 1]) + 1;
    else
        h.blockSize = 256 << (sizeCode - 8);
    at += sizeBytes + rateBytes;
    h.number = number;
    return crc8 (p, at) == p[at];
}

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
        placed = 0;
        haveLast = false;
        failedEnd = -1;
        skipped = false;
        if (FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                              eofCallback, writeCallback, metadataCallback, errorCallback, this)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! haveInfo)
            return false;
        FLAC__uint64 at = 0;
        FLAC__stream_decoder_get_decode_position (decoder, &at);
        headerAt = static_cast<juce::int64> (at);
        return true;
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
    // Decodes until a frame is ready; false at the end. After each frame the
    // decoder forgets what it read: left to itself, it fills a gap in the
    // numbering with silence and gives the frame after the gap silent too,
    // so the gaps are found here, and every frame it finds comes out whole.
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
            FLAC__uint64 at = 0;
            if (! ended && FLAC__stream_decoder_get_decode_position (decoder, &at) && FLAC__stream_decoder_flush (decoder))
                offset = static_cast<juce::int64> (at);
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

    // The header of the frame that ends at `end`: where the last frame ended,
    // or, when the decoder skipped something since (it reported an error),
    // the last header before `end` that describes this frame.
    bool findHeader (juce::int64 end, const FLAC__FrameHeader& decoded, FrameHeader& found, bool passedOver)
    {
        const auto describes = [&decoded] (const juce::uint8* p, size_t n, FrameHeader& h)
        {
            return p[0] == 0xff && parseHeader (p, n, h) && h.blockSize == static_cast<int> (decoded.blocksize)
                   && h.channels == static_cast<int> (decoded.channels);
        };
        // The usual case: it is where the frame before ended.
        auto got = passedOver ? 0 : source.readAt (headerAt, window, longestHeader);
        if (got > 0 && describes (window, got, found))
            return true;
        bool any = false;
        for (auto at = headerAt; at < end;)
        {
            const auto wanted = static_cast<size_t> (std::min<juce::int64> (static_cast<juce::int64> (sizeof window), end - at));
            got = source.readAt (at, window, wanted);
            for (size_t i = 0; i + 1 < got; ++i)
            {
                FrameHeader h;
                if (describes (window + i, got - i, h))
                {
                    found = h;
                    any = true;
                }
            }
            if (got < wanted || at + static_cast<juce::int64> (got) >= end)
                break;
            at += static_cast<juce::int64> (got - longestHeader); // a header across the edge is read again
        }
        return any;
    }

    // Where the frame goes: right after the one before, unless its number
    // says frames are missing between them. A jump that would put it past the
    // stream's length is no gap but a misnumbering, and a number that goes
    // back (a stream joined to another) starts the count again.
    juce::int64 place (const FrameHeader* h, int length)
    {
        auto at = placed;
        if (h != nullptr)
        {
            juce::int64 missing = 0;
            if (! haveLast)
                missing = static_cast<juce::int64> (h->number) * (h->variable ? 1 : length);
            else if (h->variable == last.variable)
                missing = h->variable ? static_cast<juce::int64> (h->number) - static_cast<juce::int64> (last.number) - lastLength
                                      : (static_cast<juce::int64> (h->number) - static_cast<juce::int64> (last.number) - 1) * lastLength;
            if (missing > 0 && (claimed <= 0 || at + missing < claimed))
                at += missing;
            last = *h;
            haveLast = true;
        }
        else if (haveLast)
            last.number += last.variable ? static_cast<juce::uint64> (lastLength) : 1u;
        lastLength = length;
        placed = at + length;
        return at;
    }

    FLAC__StreamDecoderWriteStatus take (const FLAC__Frame* frame, const FLAC__int32* const* buffer)
    {
        const auto& h = frame->header;
        FLAC__uint64 end = 0;
        FLAC__stream_decoder_get_decode_position (decoder, &end);
        FrameHeader own;
        const bool located = findHeader (static_cast<juce::int64> (end), h, own, skipped);
        headerAt = static_cast<juce::int64> (end);
        skipped = false;

        Frame f;
        f.length = static_cast<int> (h.blocksize);
        f.start = place (located ? &own : nullptr, f.length);
        // A frame that failed its checksum, or whose layout is not the
        // stream's, is silence of its length.
        const bool fits = static_cast<int> (h.channels) == channels && static_cast<int> (h.bits_per_sample) == bits;
        f.silenced = static_cast<juce::int64> (end) == failedEnd || ! fits;
        if (counting)
        {
            measured = std::max (measured, f.start + f.length);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const auto shift = 32 - bits;
        for (int c = 0; c < channels; ++c)
        {
            auto& out = f.samples[static_cast<size_t> (c)];
            out.assign (static_cast<size_t> (f.length), 0.0f);
            if (! f.silenced)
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
    static void errorCallback (const FLAC__StreamDecoder* d, FLAC__StreamDecoderErrorStatus status, void* me)
    {
        // A frame that fails its checksum is either delivered (silent, here)
        // or searched past, and so a gap; after the other errors (lost sync,
        // a header or stream that cannot be parsed) the frames not found
        // are missing and leave a gap.
        auto& self = *static_cast<Flac*> (me);
        self.skipped = true;
        FLAC__uint64 at = 0;
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH && FLAC__stream_decoder_get_decode_position (d, &at))
            self.failedEnd = static_cast<juce::int64> (at);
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
    juce::uint8 window[65536];
    juce::int64 headerAt = 0;  // in the file: where the next frame's header should start
    juce::int64 failedEnd = -1; // in the file: the end of the last frame whose checksum failed
    juce::int64 placed = 0;    // where the next frame goes
    FrameHeader last;          // the header of the frame before, when known
    int lastLength = 0;
    bool haveLast = false;
    juce::int64 measured = 0;
    bool skipped = false; // an error since the last frame: bytes were passed over
    bool ended = false, readFailed = false, counting = false;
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

