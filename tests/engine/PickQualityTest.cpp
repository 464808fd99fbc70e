// How well "Pick transient" finds the notes of annotated guitar recordings, at
// the default sensitivity and at the top of its range: the floors sit a little
// under what it does, so a slipped band, weight or sensitivity step shows here.
// The recordings are the project's shared ones (two real takes, two sequences
// with exact onsets), played as a doubled mono guitar in "Pick attacks only"
// mode; a detection from 10 ms before to 30 ms after an onset hits that note,
// a further one is a double, one that hits no note a false trigger.
#include "Engine.h"
#include "Signals.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using quorvel::Engine;

namespace
{

const std::string audioFolder = QUORVEL_AUDIO_DIR;

struct Recording
{
    const char* name;
    std::vector<double> onsets; // seconds; empty: read from NAME.onsets.csv
};

// The real takes' onsets, as annotated in the shared folder's README.
const Recording recordings[] = {
    { "real_egfxset_strat_single", { 0.2533 } },
    { "real_egset12_tele_excerpt", { 0.250, 0.614, 1.382, 1.757, 2.131 } },
    { "seq_palmmute_16ths_120bpm", {} },
    { "seq_steel_mixed_120bpm", {} },
};

std::vector<double> onsetsOf (const Recording& r)
{
    if (! r.onsets.empty())
        return r.onsets;
    std::vector<double> onsets;
    std::ifstream in (audioFolder + "/" + r.name + ".onsets.csv");
    std::string line;
    std::getline (in, line); // the header
    while (std::getline (in, line))
        if (! line.empty())
            onsets.push_back (std::strtod (line.c_str(), nullptr));
    std::sort (onsets.begin(), onsets.end());
    return onsets;
}

// The frames in which the engine fired, in picks-only mode.
std::vector<double> firesIn (const std::vector<float>& left, const std::vector<float>& right, double rate,
                             float sensitivity)
{
    Engine engine;
    engine.prepare (rate);
    Engine::Controls c;
    c.detector = Engine::pickTransient;
    c.triggerMode = Engine::picksOnly;
    c.sensitivity = sensitivity;
    std::vector<double> times;
    int fired = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        engine.process ({ left[i], right[i] }, c);
        const int now = engine.punchCount.load();
        if (now != fired)
            times.push_back (static_cast<double> (i) / rate);
        fired = now;
    }
    return times;
}

struct Score
{
    int notes = 0, hits = 0, falses = 0, doubles = 0;
    std::vector<double> latencies; // ms
    double median() const
    {
        auto v = latencies;
        std::sort (v.begin(), v.end());
        return v.empty() ? 1e9 : v[v.size() / 2];
    }
    double worst() const { return latencies.empty() ? 1e9 : *std::max_element (latencies.begin(), latencies.end()); }
};

void score (const std::vector<double>& onsets, const std::vector<double>& fires, Score& s)
{
    std::vector<bool> hit (onsets.size(), false);
    s.notes += static_cast<int> (onsets.size());
    for (const double t : fires)
    {
        int fresh = -1;
        bool near = false;
        for (std::size_t n = 0; n < onsets.size(); ++n)
            if (t >= onsets[n] - 0.010 && t <= onsets[n] + 0.030)
            {
                near = true;
                if (! hit[n] && fresh < 0)
                    fresh = static_cast<int> (n);
            }
        if (fresh >= 0)
        {
            hit[static_cast<std::size_t> (fresh)] = true;
            ++s.hits;
            s.latencies.push_back (1000.0 * (t - onsets[static_cast<std::size_t> (fresh)]));
        }
        else if (near)
            ++s.doubles;
        else
            ++s.falses;
    }
}

Score scoreAll (float sensitivity)
{
    Score s;
    for (const auto& r : recordings)
    {
        const auto take = quorvel::test::readWav (audioFolder + "/" + r.name + ".wav");
        EXPECT_FALSE (take.channels.empty()) << r.name << " not readable in " << audioFolder;
        if (take.channels.empty())
            continue;
        const auto& mono = take.channels[0];
        score (onsetsOf (r), firesIn (mono, mono, take.rate, sensitivity), s);
    }
    return s;
}

} // namespace

// The floors, a little under the figures of the detector as tuned: of 88
// notes it finds 87 at 0.5, at the default and at the top, with no false or
// double trigger; the median latency is 8.7 ms at 0.5 and at the default and
// 6.5 ms at the top (the sequences' onsets are where a note first reaches
// 30 dB under its peak, before the pick's click), the worst 20.3 ms. At 0.5
// four of those notes are found by the spectrum's sustained departure alone.
TEST (PickQuality, AnnotatedRecordingsAcrossTheRange)
{
    struct Floor
    {
        float sensitivity;
        int hits, falses, doubles;
        double medianMs, worstMs;
    };
    const Floor floors[] = {
        { 0.5f, 86, 1, 0, 9.5, 22.0 },
        { 0.65f, 86, 1, 0, 9.5, 22.0 },
        { 1.0f, 86, 2, 0, 7.0, 22.0 },
    };
    for (const auto& f : floors)
    {
        SCOPED_TRACE (testing::Message() << "sensitivity " << f.sensitivity);
        const auto s = scoreAll (f.sensitivity);
        std::printf ("sensitivity %.2f: %d of %d notes, %d false, %d double, latency median %.2f ms, worst %.2f ms\n",
                     static_cast<double> (f.sensitivity), s.hits, s.notes, s.falses, s.doubles, s.median(), s.worst());
        EXPECT_EQ (s.notes, 88);
        EXPECT_GE (s.hits, f.hits);
        EXPECT_LE (s.falses, f.falses);
        EXPECT_LE (s.doubles, f.doubles);
        EXPECT_LE (s.median(), f.medianMs);
        EXPECT_LE (s.worst(), f.worstMs);
    }
}

// One held note is one punch wherever PICK SENSE stands: the real Stratocaster
// note, and a synthetic low note with a softer string a little out of tune
// beside it, so that the ringing swells and sinks by some 6 dB by itself, as
// it decays over four seconds.
TEST (PickQuality, AHeldNoteFiresOnceAtEverySensitivity)
{
    const auto strat = quorvel::test::readWav (audioFolder + "/real_egfxset_strat_single.wav");
    ASSERT_FALSE (strat.channels.empty());

    const double rate = 48000.0;
    auto beating = quorvel::test::pluckedNote (rate, 110.0, 4.5, 0.4f, 0.2, 2.0);
    const auto detuned = quorvel::test::pluckedNote (rate, 110.7, 4.5, 0.15f, 0.2, 2.0);
    for (std::size_t i = 0; i < beating.size(); ++i)
        beating[i] += detuned[i];

    for (int step = 0; step <= 10; ++step)
    {
        const float s = 0.1f * static_cast<float> (step);
        SCOPED_TRACE (testing::Message() << "sensitivity " << s);
        EXPECT_EQ (firesIn (strat.channels[0], strat.channels[0], strat.rate, s).size(), 1u);
        EXPECT_EQ (firesIn (beating, beating, rate, s).size(), 1u);
    }
}

// A held distorted note is one pick wherever PICK SENSE stands: the string
// held loud by the clipper, with the fizz over it, noise in the top octaves
// whose level wanders by a decibel or two from millisecond to millisecond.
// Now and then the fizz leaps over the loudest of its last milliseconds by
// chance; at the top of the range the needed rise alone would let those
// leaps through.
TEST (PickQuality, AHeldDistortedNoteFiresOnce)
{
    const double rate = 48000.0;
    const auto string = quorvel::test::pluckedNote (rate, 146.8, 4.0, 1.0f, 0.1, 30.0);
    const auto block = static_cast<std::size_t> (0.001 * rate);
    std::vector<float> note (string.size());
    float wander = 1.0f, previous = 0.0f;
    for (std::size_t i = 0; i < note.size(); ++i)
    {
        const auto n = static_cast<std::uint32_t> (i);
        if (i % block == 0)
            wander = std::pow (10.0f, quorvel::test::noise (n, 1, 3.0f) / 20.0f);
        const float hiss = quorvel::test::noise (n, 0, 1.0f), fizz = (hiss - previous) * 0.02f * wander;
        previous = hiss;
        note[i] = 0.4f * std::tanh (4.0f * string[i]) + (string[i] != 0.0f ? fizz : 0.0f);
    }
    for (int step = 0; step <= 10; ++step)
    {
        const float s = 0.1f * static_cast<float> (step);
        SCOPED_TRACE (testing::Message() << "sensitivity " << s);
        EXPECT_EQ (firesIn (note, note, rate, s).size(), 1u);
    }
}

// Soft picks over a loud ringing low note, each softer than the one before,
// with a click a little under the note: raising PICK SENSE from the default
// to the top finds more of them, and nothing that is not there.
TEST (PickQuality, TheTopOfTheRangeFindsSofterPicks)
{
    const double rate = 48000.0;
    auto take = quorvel::test::pluckedNote (rate, 82.4, 4.0, 0.7f, 0.1, 3.0);
    std::vector<double> onsets { 0.1 };
    float peak = 0.1f;
    for (double at = 0.5; at < 3.8; at += 0.3, peak *= 0.75f)
    {
        auto note = quorvel::test::pluckedNote (rate, 246.9, 4.0, peak, at, 0.3);
        const auto start = static_cast<std::size_t> (at * rate);
        for (std::size_t i = start; i < start + static_cast<std::size_t> (0.005 * rate); ++i)
            note[i] += static_cast<float> (std::exp (-static_cast<double> (i - start) / rate / 0.0005))
                * quorvel::test::noise (static_cast<std::uint32_t> (i), 0, 0.5f * peak);
        for (std::size_t i = 0; i < take.size(); ++i)
            take[i] += note[i];
        onsets.push_back (at);
    }

    Score standard, top;
    score (onsets, firesIn (take, take, rate, 0.65f), standard);
    score (onsets, firesIn (take, take, rate, 1.0f), top);
    EXPECT_EQ (standard.falses + standard.doubles, 0);
    EXPECT_EQ (top.falses + top.doubles, 0);
    EXPECT_GT (top.hits, standard.hits);
}
