// The "Pick transient" detector: the click of a pick under a ringing note,
// and nothing on steady, swelling or noisy signals without one.
#include "Engine.h"
#include "EngineRig.h"
#include "PickDetector.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using quorvel::Engine;
using quorvel::test::EngineRig;

namespace
{

// A picked note: the string's partials and the pick's click, a short burst
// of noise that dies within a millisecond or two.
std::vector<float> pick (double rate, double seconds, double hz, float peak, double at, double decaySeconds = 0.6)
{
    auto out = quorvel::test::pluckedNote (rate, hz, seconds, peak, at, decaySeconds);
    const auto start = static_cast<std::size_t> (at * rate);
    for (std::size_t i = start; i < out.size() && i < start + static_cast<std::size_t> (0.005 * rate); ++i)
    {
        const double t = static_cast<double> (i - start) / rate;
        out[i] += static_cast<float> (std::exp (-t / 0.0005))
            * quorvel::test::noise (static_cast<std::uint32_t> (i), 0, peak);
    }
    return out;
}

std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

std::vector<int> picksIn (EngineRig& rig, const std::vector<float>& mono)
{
    std::vector<int> picks;
    for (std::size_t i = 0; i < mono.size(); ++i)
        if (rig.step (mono[i])) picks.push_back (static_cast<int> (i));
    return picks;
}

std::vector<int> picksWith (
    int detector, double rate, const std::vector<float>& mono, float retrigger = 35.0f, float thresholdDb = -44.0f)
{
    EngineRig rig (rate);
    rig.controls.detector = detector;
    rig.controls.retrigger = retrigger;
    rig.controls.threshold = std::pow (10.0f, thresholdDb / 20.0f);
    return picksIn (rig, mono);
}

} // namespace

// A loud low note rings on; a softer note is picked over it. The level barely
// jumps, so "Level jump" hears only the first note; the click of the second
// stands out in the upper bands, so "Pick transient" hears both, each once and
// within a few milliseconds, at every rate.
TEST (PickTransient, FiresOnceOnAPickUnderARingingNoteThatTheLevelJumpMisses)
{
    for (double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        const double first = 0.1, second = 0.6;
        const auto take = mix (pick (rate, 1.2, 82.4, 0.7f, first, 2.0), pick (rate, 1.2, 196.0, 0.12f, second));

        const auto jumps = picksWith (Engine::levelJump, rate, take);
        ASSERT_EQ (jumps.size(), 1u);

        const auto transients = picksWith (Engine::pickTransient, rate, take);
        ASSERT_EQ (transients.size(), 2u);
        for (int k = 0; k < 2; ++k)
        {
            const int onset = static_cast<int> ((k == 0 ? first : second) * rate);
            EXPECT_GE (transients[static_cast<std::size_t> (k)], onset) << k;
            EXPECT_LE (transients[static_cast<std::size_t> (k)], onset + static_cast<int> (0.005 * rate)) << k;
        }
    }
}

// A pick whose click is faint: a soft note under a loud low one, its click
// reaching the top band well under the threshold's level. The top band
// was near silent before it (the ringing note has no partials up there), so
// the click is a rise of its own and is found, once and at once.
TEST (PickTransient, FindsAFaintClickRisingFromFarBelowTheThreshold)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        const double second = 0.6;
        auto take = mix (quorvel::test::pluckedNote (rate, 82.4, 1.2, 0.7f, 0.1, 2.0),
            quorvel::test::pluckedNote (rate, 196.0, 1.2, 0.05f, second, 0.6));
        const auto start = static_cast<std::size_t> (second * rate);
        for (std::size_t i = start; i < start + static_cast<std::size_t> (0.005 * rate); ++i)
            take[i] += static_cast<float> (std::exp (-static_cast<double> (i - start) / rate / 0.0005))
                * quorvel::test::noise (static_cast<std::uint32_t> (i), 0, 0.008f);

        const auto picks = picksWith (Engine::pickTransient, rate, take);
        ASSERT_EQ (picks.size(), 2u);
        EXPECT_GE (picks[1], static_cast<int> (start));
        EXPECT_LE (picks[1], static_cast<int> (start + 0.005 * rate));
    }
}

// Without an attack there is nothing to find: a tone that goes on and on, one
// that swells slowly, quiet hiss, a decaying note and loud steady noise.
TEST (PickTransient, NothingWithoutAnAttack)
{
    const double rate = 48000.0;
    const auto frames = static_cast<std::size_t> (3.0 * rate);
    struct Case
    {
        const char* name;
        float (*sample) (std::size_t i, double rate);
        std::size_t expected; // picks over the whole signal
    };
    const Case cases[] = {
        { "steady tone after its onset",
            [] (std::size_t i, double r)
            { return 0.4f * static_cast<float> (std::sin (2.0 * M_PI * 330.0 * static_cast<double> (i) / r)); },
            1 },
        { "tone swelling by 36 dB a second, as under a volume pedal",
            [] (std::size_t i, double r)
            {
                const double t = static_cast<double> (i) / r;
                const double w = 2.0 * M_PI * 196.0 * t;
                const double gain = std::pow (10.0, (std::min (t, 2.0) * 36.0 - 78.0) / 20.0);
                return static_cast<float> (gain * (std::sin (w) + 0.3 * std::sin (3.0 * w)));
            },
            0 },
        { "hiss under the threshold",
            [] (std::size_t i, double) { return quorvel::test::noise (static_cast<std::uint32_t> (i), 0, 0.004f); },
            0 },
        { "loud steady noise after its onset",
            [] (std::size_t i, double) { return quorvel::test::noise (static_cast<std::uint32_t> (i), 0, 0.2f); }, 1 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        std::vector<float> signal (frames);
        for (std::size_t i = 0; i < frames; ++i)
            signal[i] = k.sample (i, rate);
        EXPECT_EQ (picksWith (Engine::pickTransient, rate, signal).size(), k.expected);
    }
}

// The threshold still gates by level, and the retrigger guard still spaces
// the picks: of two clicks 30 ms apart, a 35 ms guard lets only the first
// through, a 10 ms guard both.
TEST (PickTransient, ObeysTheThresholdAndTheRetriggerGuard)
{
    const double rate = 48000.0;
    const auto twoPicks = mix (pick (rate, 0.5, 146.8, 0.3f, 0.1, 0.3), pick (rate, 0.5, 220.0, 0.3f, 0.13, 0.3));
    const auto within40ms = [&] (float guard)
    {
        const auto picks = picksWith (Engine::pickTransient, rate, twoPicks, guard);
        return std::count_if (picks.begin(), picks.end(), [&] (int p) { return p < static_cast<int> (0.14 * rate); });
    };
    EXPECT_EQ (within40ms (35.0f), 1);
    EXPECT_EQ (within40ms (10.0f), 2);

    const auto quiet = pick (rate, 0.5, 146.8, 0.004f, 0.1, 0.3); // RMS far below -44 dB
    EXPECT_EQ (picksWith (Engine::pickTransient, rate, quiet).size(), 0u);
    EXPECT_EQ (picksWith (Engine::pickTransient, rate, quiet, 35.0f, -60.0f).size(), 1u);
}

// The higher the sensitivity, the smaller the rise that counts; the re-arming
// level lies below the firing level.
TEST (PickTransient, SensitivityScalesTheNeededRise)
{
    float last = 1e9f;
    for (float s : { 0.0f, 0.25f, 0.65f, 1.0f })
    {
        const float needed = quorvel::PickDetector::riseNeeded (s);
        EXPECT_LT (needed, last) << s;
        EXPECT_GT (needed, 0.0f) << s;
        EXPECT_LT (quorvel::PickDetector::rearmBelow (s), needed) << s;
        last = needed;
    }
    EXPECT_EQ (quorvel::PickDetector::riseNeeded (-3.0f), quorvel::PickDetector::riseNeeded (0.0f));
    EXPECT_NEAR (quorvel::PickDetector::riseNeeded (0.65f), 7.0f, 0.01f);
    EXPECT_NEAR (quorvel::PickDetector::riseNeeded (1.0f), 4.5f, 0.01f);
    EXPECT_EQ (quorvel::PickDetector::riseNeeded (7.0f), quorvel::PickDetector::riseNeeded (1.0f));
    EXPECT_EQ (quorvel::PickDetector::riseNeeded (NAN), quorvel::PickDetector::riseNeeded (0.0f));
}

// Choosing the detector while a note rings fires nothing by itself: the
// detector first learns the bands' floors.
TEST (PickTransient, SwitchingToItFiresNothingByItself)
{
    const double rate = 48000.0;
    const auto ringing = pick (rate, 1.5, 110.0, 0.5f, 0.05, 2.0);
    EngineRig rig (rate);
    int picks = 0;
    for (std::size_t i = 0; i < ringing.size(); ++i)
    {
        rig.controls.detector = (i / 12000) % 2 == 0 ? Engine::levelJump : Engine::pickTransient;
        picks += rig.step (ringing[i]) ? 1 : 0;
    }
    EXPECT_EQ (picks, 1); // the note's own attack
}

// A threshold that is not a number or infinite finds nothing while it lasts
// and leaves the detector working once it is sane again.
TEST (PickTransient, ABrokenThresholdLeavesNoTrace)
{
    const double rate = 48000.0;
    const auto take = mix (pick (rate, 1.0, 110.0, 0.5f, 0.1), pick (rate, 1.0, 220.0, 0.5f, 0.7));
    EngineRig rig (rate);
    rig.controls.detector = Engine::pickTransient;
    std::vector<int> picks;
    for (std::size_t i = 0; i < take.size(); ++i)
    {
        rig.controls.threshold = i < 20000 ? NAN : (i < 30000 ? INFINITY : 0.006f);
        if (rig.step (take[i])) picks.push_back (static_cast<int> (i));
        ASSERT_TRUE (std::isfinite (rig.out[0])) << i;
    }
    ASSERT_EQ (picks.size(), 1u);
    EXPECT_NEAR (picks[0], 0.7 * rate, 0.005 * rate);
}

// A true stereo guitar: a soft pick over a loud ringing note on one side only
// is found as when it is on both, in each channel alike.
TEST (PickTransient, APickOnOneSideIsFoundLikeOneOnBoth)
{
    const double rate = 48000.0, second = 0.6;
    const auto ringing = pick (rate, 1.2, 82.4, 0.7f, 0.1, 2.0);
    const auto soft = pick (rate, 1.2, 196.0, 0.12f, second);
    const auto both = mix (ringing, soft);
    struct Case
    {
        const char* name;
        const std::vector<float>&left, &right;
    };
    const Case cases[] = { { "both", both, both }, { "left only", both, ringing }, { "right only", ringing, both } };
    std::vector<int> found;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EngineRig rig (rate);
        rig.controls.detector = Engine::pickTransient;
        std::vector<int> picks;
        for (std::size_t i = 0; i < k.left.size(); ++i)
            if (rig.step (k.left[i], k.right[i]))
                picks.push_back (static_cast<int> (i));
        ASSERT_EQ (picks.size(), 2u);
        EXPECT_GE (picks[1], static_cast<int> (second * rate));
        EXPECT_LE (picks[1], static_cast<int> ((second + 0.005) * rate));
        found.push_back (picks[1]);
    }
    EXPECT_EQ (found[1], found[2]);
}

// The detector hears both channels alike: a real take on the left alone and
// on the right alone gives the same rises, frame for frame, in the bands and
// in the spectrum's departure.
TEST (PickTransient, BothChannelsAreHeardAlike)
{
    const double rate = 48000.0;
    const auto take = mix (pick (rate, 1.5, 110.0, 0.5f, 0.1, 0.8), pick (rate, 1.5, 110.0, 0.3f, 0.7, 0.8));
    const std::vector<float> silent (take.size(), 0.0f);
    quorvel::PickDetector left, right;
    left.prepare (rate);
    right.prepare (rate);
    std::vector<float> onLeft (take.size()), onRight (take.size());
    left.process (take.data(), silent.data(), static_cast<int> (take.size()), 0.006f, onLeft.data());
    right.process (silent.data(), take.data(), static_cast<int> (take.size()), 0.006f, onRight.data());
    EXPECT_GT (*std::max_element (onLeft.begin(), onLeft.end()), 20.0f);
    for (std::size_t i = 0; i < take.size(); ++i)
        ASSERT_EQ (onLeft[i], onRight[i]) << i;
}

// Chunks of any length give the bits of frame-by-frame processing, across a
// pause of the detector, a reset and stretches of digital silence (which
// chunks at rest skip).
TEST (PickTransient, ChunksGiveTheBitsOfSingleFrames)
{
    const double rate = 44100.0;
    auto take = mix (pick (rate, 1.6, 98.0, 0.6f, 0.05, 0.1), pick (rate, 1.6, 147.0, 0.2f, 0.5, 0.1));
    for (std::size_t i = static_cast<std::size_t> (0.35 * rate); i < static_cast<std::size_t> (0.5 * rate); ++i)
        take[i] = 0.0f;
    for (std::size_t i = static_cast<std::size_t> (1.2 * rate); i < take.size(); ++i)
        take[i] = 0.0f;
    quorvel::PickDetector single, chunked;
    single.prepare (rate);
    chunked.prepare (rate);
    std::vector<float> bySingle (take.size()), byChunk (take.size());
    const int lengths[] = { 1, 64, 7, 300, 33, 128 };
    std::size_t at = 0;
    for (int k = 0; at < take.size(); ++k)
    {
        if (k == 9)
        {
            single.suspend();
            chunked.suspend();
        }
        if (k == 17)
        {
            single.reset();
            chunked.reset();
        }
        const auto n = std::min (take.size() - at, static_cast<std::size_t> (lengths[k % 6]));
        chunked.process (take.data() + at, take.data() + at, static_cast<int> (n), 0.006f, byChunk.data() + at);
        for (std::size_t i = at; i < at + n; ++i)
            bySingle[i] = single.process (take[i], take[i], 0.006f);
        at += n;
    }
    for (std::size_t i = 0; i < take.size(); ++i)
        ASSERT_EQ (bySingle[i], byChunk[i]) << i;
}

// The plain level jump beside the rise needs what "Level jump" needs up to the
// default sensitivity, and no less above it.
TEST (PickTransient, ItsLevelJumpStopsFallingAtTheDefault)
{
    struct Case
    {
        float sensitivity, jump;
    };
    const Case cases[] = { { 0.0f, 2.8f }, { 0.5f, 2.1f }, { 0.65f, 1.89f }, { 0.8f, 1.89f }, { 1.0f, 1.89f },
                           { -1.0f, 2.8f }, { NAN, 2.8f }, { 5.0f, 1.89f } };
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ (quorvel::PickDetector::jumpNeeded (k.sensitivity), k.jump) << k.sensitivity;
    for (const float s : { 0.0f, 0.3f, 0.65f })
        EXPECT_EQ (quorvel::PickDetector::jumpNeeded (s), 2.8f - 1.4f * s) << s;
}

// A soft, dull pluck that barely clicks (its partials only, swelling in over
// 5 or 10 ms): the upper bands hear little of it, and the plain level jump
// beside the rise is what finds it, at once from silence and within a few
// milliseconds over a ringing note, even at PICK SENSE 0.
TEST (PickTransient, ItsLevelJumpFindsADullPluckEarly)
{
    const double rate = 48000.0, second = 0.6;
    struct Case
    {
        double hz;
        float ringing; // the peak of a note ringing under it from 0.1 s, 0 for none
        double swellSeconds;
        float sensitivity;
        double latestMs; // after the pluck begins
    };
    const Case cases[] = {
        { 82.4, 0.0f, 0.010, 0.65f, 1.5 }, { 196.0, 0.0f, 0.010, 0.65f, 1.5 }, { 110.0, 0.0f, 0.005, 0.0f, 1.5 },
        { 82.4, 0.3f, 0.005, 0.0f, 8.5 },  { 110.0, 0.3f, 0.005, 0.0f, 7.0 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << k.hz << " Hz over " << k.ringing << ", swelling in over " << k.swellSeconds
                                         << " s, sensitivity " << k.sensitivity);
        auto take = quorvel::test::pluckedNote (rate, k.hz, 1.2, k.ringing, 0.1, 0.3);
        const auto dull = quorvel::test::pluckedNote (rate, k.hz * 1.5, 1.2, 0.3f, second, 0.5);
        for (std::size_t i = static_cast<std::size_t> (second * rate); i < take.size(); ++i)
            take[i] += dull[i] * static_cast<float> (std::min (1.0, (static_cast<double> (i) / rate - second) / k.swellSeconds));
        EngineRig rig (rate);
        rig.controls.detector = Engine::pickTransient;
        rig.controls.sensitivity = k.sensitivity;
        const auto picks = picksIn (rig, take);
        ASSERT_EQ (picks.size(), k.ringing > 0.0f ? 2u : 1u);
        EXPECT_GE (picks.back(), static_cast<int> (second * rate));
        EXPECT_LE (picks.back(), static_cast<int> ((second + 0.001 * k.latestMs) * rate));
    }
}

// A quiet note picked again, softly, at its own pitch and with no click: only
// the spectrum's departure from its forecast tells the new note (its
// partials start with phases of their own), and only by a little over what a
// signal near the threshold departs anyway. At the top of the range it is
// found, once and within the punch window.
TEST (PickTransient, TheDepartureFindsAQuietRepickNearTheThreshold)
{
    const double rate = 48000.0, second = 0.6;
    auto take = quorvel::test::pluckedNote (rate, 110.0, 1.2, 0.02f, 0.1, 2.0);
    const auto again = quorvel::test::pluckedNote (rate, 110.0, 1.2, 0.012f, second, 0.5);
    for (std::size_t i = static_cast<std::size_t> (second * rate); i < take.size(); ++i)
        take[i] += again[i] * static_cast<float> (std::min (1.0, (static_cast<double> (i) / rate - second) / 0.01));
    EngineRig rig (rate);
    rig.controls.detector = Engine::pickTransient;
    rig.controls.sensitivity = 1.0f;
    const auto picks = picksIn (rig, take);
    ASSERT_EQ (picks.size(), 2u);
    EXPECT_GE (picks[1], static_cast<int> (second * rate));
    EXPECT_LE (picks[1], static_cast<int> ((second + 0.015) * rate));
}
