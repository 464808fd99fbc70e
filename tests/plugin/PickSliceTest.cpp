// The pick view's data path: the processor's slices through the ring, and
// the history's columns, meters and clip lights made of them.
#include "Host.h"
#include "Signals.h"

#include <thread>

namespace
{
using P = QuorvelProcessor;
using quorvel::PickHistory;
using quorvel::PickSlice;
using namespace quorvel::test;

// Plucks every half second, played through a processor with an editor
// listening, in blocks of one size; the ring drained every 33 ms of audio.
struct Played
{
    PickHistory history;
    int punches = 0;
    // Length of the audio really played, after the input was trimmed to whole blocks, so it can be
    // shorter than the length asked for.
    double seconds = 0.0;
    // Slices taken from the ring, counted both by the drains during playing and by the last one
    // after it.
    int slices = 0;
};

// Plays a mono signal block by block and pops the ring now and then, as a view on a timer would,
// so that slices have to wait in the ring between drains.
Played play (double rate, int block, double seconds)
{
    auto p = preparedProcessor (rate, block);
    // Set before the first block, because nothing is pushed while nobody listens and the early
    // slices would be missing from the history.
    p->pickListeners = 1;
    std::vector<float> guitar;
    // Three seconds make six notes, from 196 Hz up to 296 Hz in steps of 20 Hz, joined end to end
    // so that one attack follows another after half a second.
    for (int note = 0; note < static_cast<int> (seconds * 2.0); ++note)
    {
        const auto pluck = pluckedNote (rate, 196.0 + 20.0 * note, 0.5, 0.6f, 0.01);
        guitar.insert (guitar.end(), pluck.begin(), pluck.end());
    }
    // Cuts the signal to whole blocks so that the last copy below cannot read past its end. At
    // 48000 Hz with blocks of 4096, 144000 samples hold 35 blocks, which leaves 143360.
    guitar.resize (static_cast<std::size_t> (seconds * rate) / static_cast<std::size_t> (block)
        * static_cast<std::size_t> (block));

    Played out;
    juce::AudioBuffer<float> buffer (1, block);
    juce::MidiBuffer midi;
    // Blocks between two drains: 48000 / 30 is 1600 samples, or 25 blocks of 64. A block longer
    // than 1600 samples would give 0 and a modulo by zero, hence the minimum of 1.
    const auto drainEvery = std::max (1, static_cast<int> (rate / 30.0) / block);
    for (std::size_t at = 0, n = 0; at < guitar.size(); at += static_cast<std::size_t> (block), ++n)
    {
        buffer.copyFrom (0, 0, guitar.data() + at, block);
        p->processBlock (buffer, midi);
        if (static_cast<int> (n) % drainEvery == 0)
            for (PickSlice s; p->pickRing.pop (s); ++out.slices)
                out.history.add (s);
    }
    // Takes what was pushed since the last regular drain; without it the end of the signal would
    // be missing from the columns and the punch count.
    for (PickSlice s; p->pickRing.pop (s); ++out.slices)
        out.history.add (s);
    out.punches = p->engine.punchCount.load();
    out.seconds = static_cast<double> (guitar.size()) / rate;
    return out;
}

struct Run
{
    double rate;
    int block;
};

// Carries only the rate and block size of a run. The tests share no state, since play() builds a
// new processor for each of them.
class PickSlices : public ::testing::TestWithParam<Run>
{
};

TEST_P (PickSlices, ColumnsKeepTimeAndEveryPunchWhateverTheBlockSize)
{
    const auto run = GetParam();
    const auto played = play (run.rate, run.block, 3.0);
    // A column per 12.5 ms of audio, less the part still filling.
    const auto expected = played.seconds / PickHistory::columnSeconds;
    // Compares completed(), which keeps counting, with the trimmed length: 2.816 s at 8000 Hz in
    // blocks of 2048 is 225.28 columns. The tolerance of one allows for the part still filling.
    EXPECT_NEAR (static_cast<double> (played.history.completed()), expected, 1.0);
    // Slices of at least 5 ms, and no more than a block beyond that.
    const auto sliceSeconds = std::max (P::pickSliceSeconds, run.block / run.rate);
    // A block is not split into several slices, so the longer of the block and the minimum slice
    // sets the pace. At 48000 Hz, 4096 samples last 85.3 ms and give 35 slices, within the limit
    // of 36.
    EXPECT_LE (played.slices, static_cast<int> (played.seconds / sliceSeconds) + 1);

    // Summed over the columns shown. Three seconds are at most about 240 columns and fit in the
    // view, so no punch has scrolled out before it is counted.
    int fires = 0, picks = 0;
    for (int age = 0; age < played.history.count(); ++age)
    {
        fires += played.history.column (age).fires;
        picks += played.history.column (age).picks;
        EXPECT_NEAR (played.history.column (age).gateDb, -44.0f, 0.01f);
    }
    // Without several punches the equality below could hold as 0 == 0 and prove nothing, so the
    // test stops here.
    ASSERT_GT (played.punches, 3);
    EXPECT_EQ (fires, played.punches) << "every punch once, in the four seconds shown";
    EXPECT_GE (picks, 1);
    EXPECT_GT (played.history.meterDb (false), -30.0f) << "the guitar shows on the input meter";
    EXPECT_GT (played.history.meterDb (true), -40.0f) << "and the punches on the output meter";
}

// The sizes run from a single sample, where many blocks merge into one slice, to 256 ms, where one
// slice spans about twenty columns. GoogleTest takes only letters, digits and underscores in these
// names, so the rate is printed as a whole number, as in "r48000b1".
INSTANTIATE_TEST_SUITE_P (Blocks, PickSlices,
    ::testing::Values (Run { 48000, 1 }, Run { 48000, 64 }, Run { 44100, 100 }, Run { 96000, 512 }, Run { 48000, 4096 },
        Run { 8000, 2048 }),
    [] (const auto& info)
    { return "r" + std::to_string (static_cast<int> (info.param.rate)) + "b" + std::to_string (info.param.block); });

TEST (PickSlices, NothingIsPushedWhileNoEditorListens)
{
    // pickListeners is left as the processor sets it. The hundred blocks that follow last 0.53 s,
    // far more than one slice needs, so an empty ring is not just a matter of too little audio.
    auto p = preparedProcessor (48000, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    const auto guitar = pluckedNote (48000, 196.0, 256.0 / 48000.0, 0.5f);
    for (int b = 0; b < 100; ++b)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, guitar.data(), 256);
        p->processBlock (buffer, midi);
    }
    PickSlice s;
    EXPECT_FALSE (p->pickRing.pop (s));
    EXPECT_GT (p->outputMeter.load(), 0.0f) << "the output meter is published all the same";
}

// Two separate conditions light the clip: a raw sample at full scale, or a level after the input
// gain that is too high for the engine. At 18 dB the gain is 7.94, so 0.3 becomes 2.38 and passes,
// while 0.6 becomes 4.77 and clips.
TEST (PickSlices, InputClipsAtTheConverterOrTheEnginesCeiling)
{
    struct Case
    {
        float sample, gainDb;
        bool clipped;
    };
    for (const auto& c : { Case { 0.5f, 0.0f, false }, Case { 1.0f, 0.0f, true }, Case { 0.6f, 18.0f, true },
             Case { 0.3f, 18.0f, false }, Case { 0.99f, -6.0f, false } })
    {
        auto p = preparedProcessor (48000, 480);
        p->pickListeners = 1;
        p->set (P::inputGain, c.gainDb);
        juce::AudioBuffer<float> buffer (1, 480);
        // A new JUCE buffer holds undefined samples. It is cleared so that the one sample set next
        // is certain to be the peak.
        buffer.clear();
        buffer.setSample (0, 100, c.sample);
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        PickSlice s;
        ASSERT_TRUE (p->pickRing.pop (s)) << "10 ms make a slice";
        EXPECT_EQ (s.inputClipped, c.clipped) << c.sample << " at " << c.gainDb << " dB";
        // The peak is reported after the gain, while the clip flag also looks at the sample before
        // it: 0.99 at -6 dB reads about 0.496.
        EXPECT_FLOAT_EQ (s.inputPeak, c.sample * std::pow (10.0f, c.gainDb / 20.0f));
        EXPECT_NEAR (s.seconds, 0.01f, 1e-6f);
    }
}

// Builds a slice with the same count for fires and picks and plausible values for the gate and the
// needed rise; fields not set here keep the defaults of PickSlice.
PickSlice slice (float seconds, float inputPeak = 0.0f, int fires = 0)
{
    PickSlice s;
    s.seconds = seconds;
    s.inputPeak = inputPeak;
    s.fires = fires;
    s.picks = fires;
    s.gate = 0.01f;
    s.needed = 7.0f;
    return s;
}

TEST (PickHistory, LongSlicesFillColumnsAndShortOnesMerge)
{
    PickHistory h;
    h.add (slice (0.005f, 0.5f));
    h.add (slice (0.005f));
    EXPECT_EQ (h.count(), 0) << "10 ms do not make a column";
    h.add (slice (0.005f, 0.0f, 1)); // ends the first column and starts the second
    ASSERT_EQ (h.count(), 1);
    EXPECT_NEAR (h.column (0).inputDb, -6.02f, 0.01f) << "the loudest of the column's slices";
    // Three slices of 5 ms reach 15 ms, past the 12.5 ms of a column. The punch belongs to the
    // column that was filling when its slice arrived, not to the one that gets the remaining 2.5
    // ms.
    EXPECT_EQ (h.column (0).fires, 1);

    // A second of one block: 80 columns, its punch in the first only.
    h.clear();
    h.add (slice (1.0f, 0.25f, 2));
    ASSERT_EQ (h.count(), 80);
    // Age 0 is the newest column, so 79 is the oldest of the 80. The punch goes there once and is
    // not repeated in the columns that the same slice fills after it.
    EXPECT_EQ (h.column (79).fires, 2);
    for (int age = 0; age < 79; ++age)
        EXPECT_EQ (h.column (age).fires, 0) << age;
    // Unlike the punch count, the level is carried into all the columns the slice covers: 0.25 is
    // -12.04 dB in the newest one as well.
    EXPECT_NEAR (h.column (0).inputDb, -12.04f, 0.01f);

    // Longer than the view: it is full, and nothing runs away.
    h.add (slice (3600.0f, 0.1f));
    // An hour is 288000 columns, but the count stops at the size of the view. The oldest column
    // then reads 0.1, which is -20 dB, so nothing of the second before is left.
    EXPECT_EQ (h.count(), PickHistory::columns);
    EXPECT_NEAR (h.column (PickHistory::columns - 1).inputDb, -20.0f, 0.01f);
}

TEST (PickHistory, BadSlicesChangeNothing)
{
    PickHistory h;
    // A duration that is zero, negative, NaN or infinite cannot be placed in time, so the slice is
    // dropped whole, with its peak and its punch.
    for (const auto seconds : { 0.0f, -1.0f, std::nanf (""), INFINITY })
        h.add (slice (seconds, 0.5f, 1));
    EXPECT_EQ (h.completed(), 0u);
    // Here the duration is good, exactly one column, so the slice is kept and only its bad fields
    // are replaced: levels by the floor, the rise and the needed rise by zero.
    auto s = slice (0.0125f, std::nanf (""));
    s.rise = INFINITY;
    s.needed = std::nanf ("");
    s.level = -1.0f;
    h.add (s);
    ASSERT_EQ (h.count(), 1);
    EXPECT_EQ (h.column (0).inputDb, PickHistory::floorDb);
    EXPECT_EQ (h.column (0).levelDb, PickHistory::floorDb);
    EXPECT_EQ (h.column (0).rise, 0.0f);
    EXPECT_EQ (h.column (0).needed, 0.0f);
}

TEST (PickHistory, MetersFallAndClipLightsHold)
{
    PickHistory h;
    auto loud = slice (0.0125f, 1.0f);
    loud.outputPeak = 1.0f; // at the output's ceiling
    loud.inputClipped = true;
    h.add (loud);
    // The meter jumps to a peak at once and only its fall is gradual; a peak of 1.0 is 0 dB.
    EXPECT_NEAR (h.meterDb (false), 0.0f, 1e-4f);
    EXPECT_TRUE (h.clipLit (false));
    EXPECT_TRUE (h.clipLit (true));

    struct After
    {
        float seconds, meter;
        bool lit;
    };
    // 20 dB per second from the peak; the lights for two seconds.
    float elapsed = 0.0f;
    for (const auto& a : { After { 0.5f, -10.0f, true }, After { 1.0f, -20.0f, true },
             After { 1.9f, PickHistory::floorDb, true }, After { 2.1f, PickHistory::floorDb, false } })
    {
        // Time runs on from one case to the next, so the loop adds only the difference: 40 silent
        // slices up to 0.5 s, then 40 more up to 1 s. The small margin keeps rounding in the float
        // sum from adding one slice too many.
        for (; elapsed < a.seconds - 1e-4f; elapsed += 0.0125f)
            h.add (slice (0.0125f));
        // One slice of 12.5 ms lowers the meter by 0.25 dB, so a tolerance of 0.3 dB allows for
        // one slice either way. At the floor the value must match exactly.
        if (a.meter > PickHistory::floorDb)
            EXPECT_NEAR (h.meterDb (false), a.meter, 0.3f) << a.seconds;
        else
            EXPECT_EQ (h.meterDb (false), PickHistory::floorDb) << a.seconds;
        EXPECT_EQ (h.clipLit (false), a.lit) << a.seconds;
        EXPECT_EQ (h.clipLit (true), a.lit) << a.seconds;
    }
}

// One thread pushes numbered records, another pops them: every record that
// was taken arrives once and in order, and none is made up.
TEST (SpscRing, OrderKeptAcrossThreads)
{
    struct Numbered
    {
        int n;
    };
    // Small against the 200000 records, so its slots are used again at least 3125 times and the
    // wrap of the indices is well exercised.
    static quorvel::SpscRing<Numbered, 64> ring;
    constexpr int total = 200000;
    std::atomic<int> refused { 0 };
    std::thread producer (
        [&]
        {
            // A refused record is offered again until it is taken, so none is skipped and the
            // reader's loop can reach its end.
            for (int n = 0; n < total; ++n)
                while (!ring.push ({ n }))
                    refused.fetch_add (1, std::memory_order_relaxed);
        });
    int expected = 0;
    int outOfOrder = 0;
    while (expected < total)
    {
        Numbered got {};
        if (ring.pop (got))
        {
            outOfOrder += got.n != expected ? 1 : 0;
            // Continues from the number received, so one gap counts as one fault and does not make
            // all later records look wrong. The loop ends once record 199999 has arrived.
            expected = got.n + 1;
        }
    }
    // After the join nothing more can be pushed, so the ring found empty below is final. A record
    // delivered twice at the very end would show up there.
    producer.join();
    EXPECT_EQ (outOfOrder, 0);
    Numbered extra {};
    EXPECT_FALSE (ring.pop (extra));
}

} // namespace
