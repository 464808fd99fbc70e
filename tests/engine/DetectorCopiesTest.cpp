// The "Pick transient" detector runs one of two copies of its hot code: the
// baseline's, and one compiled for AVX2 where the processor has it. The wider
// vectors must not change a single bit: two detectors, one on each copy, hear
// the same input and every rise is compared bit for bit, in chunks of every
// length and frame by frame, through suspends, resets and changes of the gate
// and the sensitivity, at rates from the smallest frame to the averaged-down
// analysis above 96 kHz, with denormals kept and flushed.
#include "DenormalMode.h"
#include "PickDetector.h"
#include "Signals.h"
#include "WavFile.h"
#include "internal/CpuCopies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using quorvel::DetectorCopies;
using quorvel::PickDetector;

namespace
{

struct Stereo
{
    std::vector<float> left, right;
};

// The shared steel-string take on both sides, as a mono guitar reaches the
// detector.
Stereo realTake()
{
    const auto take = quorvel::test::readWav (std::string (QUORVEL_AUDIO_DIR) + "/seq_steel_mixed_120bpm.wav");
    if (take.channels.empty())
        return {};
    return { take.channels[0], take.channels[0] };
}

// Two plucked strings, one on each side, with clicks on one side only, then
// noise bursts, digital silence, full-scale edges and values near the
// smallest normal float.
Stereo syntheticTake (double rate)
{
    const auto low = quorvel::test::pluckedNote (rate, 98.0, 0.6, 0.7f, 0.02, 0.2);
    const auto high = quorvel::test::pluckedNote (rate, 330.0, 0.6, 0.4f, 0.15, 0.1);
    Stereo s;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (std::size_t i = 0; i < low.size(); ++i)
        {
            const float click = i % 9001 < 24 ? quorvel::test::noise (static_cast<std::uint32_t> (i), 2, 0.3f) : 0.0f;
            s.left.push_back (low[i] + click);
            s.right.push_back (high[i]);
        }
    const auto part = static_cast<std::uint32_t> (rate * 0.1);
    for (std::uint32_t i = 0; i < 5 * part; ++i)
    {
        const std::uint32_t kind = i / part;
        const float l = kind == 0 ? quorvel::test::noise (i, 0, 0.5f)
                        : kind == 1 ? 0.0f
                        : kind == 2 ? (i % 2 ? 4.0f : -4.0f)
                        : kind == 3 ? quorvel::test::noise (i, 0, 2e-38f)
                                    : (i % 997 == 0 ? 3.0f : 0.0f);
        s.left.push_back (l);
        s.right.push_back (kind == 2 ? 0.0f : l);
    }
    return s;
}

// Every rise of one detector on the chosen copy, in runs whose lengths cycle
// through a table (1 is a frame by frame call), with the settings moving.
std::vector<float> risesOf (const Stereo& s, double rate, bool avx2)
{
    PickDetector d;
    DetectorCopies::runAvx2 (d, avx2);
    d.prepare (rate);
    std::vector<float> rises (s.left.size());
    const int lengths[] = { 64, 1, 7, 300, 33, 128, 64, 64, 1, 2, 5000, 63, 65 };
    std::size_t at = 0;
    for (int k = 0; at < rises.size(); ++k)
    {
        const float gate = k % 23 == 5 ? 0.02f : 0.006f;
        d.setSensitivity (k % 17 < 8 ? 0.65f : 1.0f);
        if (k % 41 == 20)
            d.suspend();
        if (k % 97 == 60)
            d.reset();
        const auto n = std::min (rises.size() - at, static_cast<std::size_t> (lengths[k % 13]));
        if (n == 1)
            rises[at] = d.process (s.left[at], s.right[at], gate);
        else
            d.process (s.left.data() + at, s.right.data() + at, static_cast<int> (n), gate, rises.data() + at);
        at += n;
    }
    return rises;
}

std::size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return i;
    return a.size();
}

} // namespace

TEST (DetectorCopies, ADetectorRunsTheAvx2CopyWhereTheProcessorHasIt)
{
    PickDetector d;
    EXPECT_EQ (DetectorCopies::runsAvx2 (d), quorvel::processorHasAvx2());
}

TEST (DetectorCopies, TheAvx2CopyGivesTheBitsOfTheBaseline)
{
    if (! quorvel::processorHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2: only the baseline copy runs";
    const auto real = realTake();
    ASSERT_FALSE (real.left.empty()) << "the shared take is missing";
    struct Case
    {
        double rate;
        bool flush;
    };
    // 8 kHz gives the smallest frame the engine meets, 44.1 and 48 kHz the
    // usual one, 96 kHz the largest, 192 kHz the averaged-down analysis.
    const Case cases[] = { { 48000.0, true }, { 48000.0, false }, { 44100.0, true }, { 8000.0, false },
                           { 96000.0, true }, { 192000.0, false } };
    for (const auto& k : cases)
    {
        const quorvel::test::DenormalMode denormals (k.flush);
        for (const auto* input : { &real, static_cast<const Stereo*> (nullptr) })
        {
            const Stereo s = input != nullptr ? *input : syntheticTake (k.rate);
            SCOPED_TRACE (testing::Message() << "rate " << k.rate << (k.flush ? ", denormals flushed" : "")
                                             << (input != nullptr ? ", the steel take" : ", synthetic stereo"));
            const auto baseline = risesOf (s, k.rate, false), avx2 = risesOf (s, k.rate, true);
            const auto at = firstDifference (baseline, avx2);
            EXPECT_EQ (at, baseline.size()) << "frame " << at << ": baseline " << baseline[at] << ", AVX2 " << avx2[at];
            float loudest = 0.0f;
            for (const float r : baseline)
                loudest = std::max (loudest, r);
            EXPECT_GT (loudest, 10.0f) << "the input never rose: the comparison proves little";
        }
    }
}
