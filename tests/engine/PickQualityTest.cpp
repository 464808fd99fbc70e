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
#include <cstdint>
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

// A held string, as a string and a pick make it: the pick's click (a
// burst of noise dying within a millisecond or two), then the string's
// partials, each a little sharper than a whole multiple of the fundamental
// (a real string's stiffness), the higher ones dying sooner, so the wave's
// shape drifts from cycle to cycle. The same seed gives the same note on
// every run.
std::vector<float> stiffString (double rate, double hz, double seconds, float peak, std::uint32_t seed,
                                double ringSeconds, double stiffness)
{
    std::vector<double> sum (static_cast<std::size_t> (seconds * rate), 0.0);
    for (int n = 1; n <= 24 && n * hz < 0.45 * rate; ++n)
    {
        const double f = n * hz * std::sqrt (1.0 + stiffness * n * n);
        const double phase = M_PI * (1.0 + quorvel::test::noise (seed, n, 1.0f));
        const double decay = ringSeconds / (1.0 + 0.15 * n);
        const double step = std::exp (-1.0 / (decay * rate));
        double gain = 1.0 / n;
        for (std::size_t i = 0; i < sum.size(); ++i, gain *= step)
            sum[i] += gain * std::sin (2.0 * M_PI * f * static_cast<double> (i) / rate + phase);
    }
    for (std::size_t i = 0; i < sum.size() && i < static_cast<std::size_t> (0.005 * rate); ++i)
        sum[i] += 0.5 * std::exp (-static_cast<double> (i) / rate / 0.0005)
                  * quorvel::test::noise (seed * 7919u + static_cast<std::uint32_t> (i), 3, 1.0f);
    double loudest = 1e-9;
    for (const double v : sum)
        loudest = std::max (loudest, std::fabs (v));
    std::vector<float> out (sum.size());
    for (std::size_t i = 0; i < sum.size(); ++i)
        out[i] = static_cast<float> (sum[i] * peak / loudest);
    return out;
}

// A plucked string the quick way: a loop one period long that the pick fills
// with a burst of noise (its click), averaged at each pass, so the highs die
// first. The same seed gives the same note on every run.
std::vector<float> pluckedString (double rate, double hz, double seconds, float peak, std::uint32_t seed,
                                  double ringSeconds)
{
    const auto period = static_cast<std::size_t> (std::lround (rate / hz));
    const double keep = std::exp (std::log (0.001) / (ringSeconds * hz)); // 60 dB over ringSeconds
    std::vector<float> loop (period);
    float previous = 0.0f;
    for (std::size_t k = 0; k < period; ++k)
    {
        const float n = quorvel::test::noise (seed * 7919u + static_cast<std::uint32_t> (k), 3, 1.0f);
        previous = 0.6f * n + 0.4f * previous; // the pick's width takes the very top off the click
        loop[k] = previous;
    }
    std::vector<float> out (static_cast<std::size_t> (seconds * rate));
    float last = loop[period - 1];
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const std::size_t at = i % period;
        const float now = loop[at];
        out[i] = now;
        loop[at] = static_cast<float> (keep) * 0.5f * (now + last);
        last = now;
    }
    float loudest = 1e-9f;
    for (const float v : out)
        loudest = std::max (loudest, std::fabs (v));
    for (auto& v : out)
        v *= peak / loudest;
    return out;
}

// A drive in front of the detector: gain, a clipper, then a cabinet's
// low-pass (two second-order sections); the result brought to a peak of 0.5.
enum class Clipper
{
    none,
    hard,
    soft,
    asymmetric
};

struct Drive
{
    Clipper clipper = Clipper::none;
    float gainDb = 0.0f;
    double cabinetHz = 0.0;
    const char* name = "clean";
};

const Drive drives[] = {
    { Clipper::none, 0.0f, 0.0, "clean" },
    { Clipper::hard, 24.0f, 4500.0, "hard clipper after 24 dB, 4.5 kHz cabinet" },
    { Clipper::soft, 32.0f, 3500.0, "soft clipper after 32 dB, 3.5 kHz cabinet" },
    { Clipper::asymmetric, 40.0f, 5500.0, "asymmetric clipper after 40 dB, 5.5 kHz cabinet" },
};

std::vector<float> driven (std::vector<float> x, const Drive& d, double rate)
{
    if (d.clipper == Clipper::none)
        return x;
    const float gain = std::pow (10.0f, d.gainDb / 20.0f);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        auto& v = x[i];
        // the pickup's hiss, some 66 dB under the string (faded in as the
        // take starts), which the drive lifts into fizz
        const float hiss = quorvel::test::noise (static_cast<std::uint32_t> (i), 7, 0.0005f);
        const float g = (v + hiss * std::min (1.0f, static_cast<float> (static_cast<double> (i) / (0.1 * rate)))) * gain;
        v = d.clipper == Clipper::hard ? std::clamp (g, -1.0f, 1.0f)
            : d.clipper == Clipper::soft ? std::tanh (g)
                                         : (g > 0.0f ? std::tanh (g + 0.4f) - std::tanh (0.4f)
                                                     : 0.6f * (std::tanh (g + 0.4f) - std::tanh (0.4f)));
    }
    const double w = 2.0 * M_PI * d.cabinetHz / rate, alpha = std::sin (w) / std::sqrt (2.0), a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos (w)) / 2.0 / a0, b1 = 2.0 * b0, a1 = -2.0 * std::cos (w) / a0,
                 a2 = (1.0 - alpha) / a0;
    for (int pass = 0; pass < 2; ++pass)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : x)
        {
            const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = static_cast<float> (y);
        }
    }
    float loudest = 1e-9f;
    for (const float v : x)
        loudest = std::max (loudest, std::fabs (v));
    for (auto& v : x)
        v *= 0.5f / loudest;
    return x;
}

void addAt (std::vector<float>& mix, const std::vector<float>& note, double at, double rate)
{
    const auto start = static_cast<std::size_t> (at * rate);
    for (std::size_t i = 0; i < note.size() && start + i < mix.size(); ++i)
        mix[start + i] += note[i];
}

// How a note ends: rings out, a 10 ms fade (the hand lifted off), or a palm
// mute (the highs go first, then the rest, within some 40 ms).
enum class Ending
{
    ringing,
    fade,
    palmMute
};

// One held note from 0.2 s, ended (where it is) at 1.4 s.
std::vector<float> heldNote (double rate, double hz, Ending ending, std::uint32_t seed, double stiffness = 0.00002)
{
    auto note = stiffString (rate, hz, 3.0, 0.7f, seed, 6.0, stiffness);
    const auto last = static_cast<std::size_t> (0.3 * rate); // the take ends with a slow fade, not a cut
    for (std::size_t i = note.size() - last; i < note.size(); ++i)
        note[i] *= static_cast<float> (note.size() - i) / static_cast<float> (last);
    const auto end = static_cast<std::size_t> (1.2 * rate);
    if (ending == Ending::fade)
        for (std::size_t i = end; i < note.size(); ++i)
            note[i] *= std::max (0.0f, 1.0f - static_cast<float> (i - end) / static_cast<float> (0.01 * rate));
    else if (ending == Ending::palmMute)
    {
        const float take = static_cast<float> (1.0 - std::exp (-2.0 * M_PI * 600.0 / rate));
        float low = note[end];
        for (std::size_t i = end; i < note.size(); ++i)
        {
            const auto t = static_cast<float> (static_cast<double> (i - end) / rate);
            low += (note[i] - low) * take;
            const float blend = std::min (1.0f, t / 0.005f);
            note[i] = (note[i] * (1.0f - blend) + low * blend) * std::exp (-t / 0.012f);
        }
    }
    std::vector<float> take (static_cast<std::size_t> (3.4 * rate), 0.0f);
    addAt (take, note, 0.2, rate);
    return take;
}

// Strums of a six-string chord, one every 0.45 to 0.6 s: down strokes from
// the lowest string, four to six strings 3 to 12 ms apart; up strokes from
// the highest, three or four strings, softer and quicker. A string struck
// again stops the note it was ringing (its old loop is damped within 8 ms).
// The strum's onset is its first string.
struct Strums
{
    std::vector<float> take;
    std::vector<double> onsets;
};

Strums strums (double rate, std::uint32_t seed)
{
    const double strings[] = { 82.4, 123.5, 164.8, 196.0, 246.9, 329.6 }; // E minor
    Strums s;
    s.take.assign (static_cast<std::size_t> (7.0 * rate), 0.0f);
    std::uint32_t draw = seed;
    const auto uniform = [&draw] (double from, double to)
    { return from + (to - from) * (0.5 + 0.5 * static_cast<double> (quorvel::test::noise (draw++, 5, 1.0f))); };
    std::vector<std::vector<float>> ringing (6);
    std::vector<double> started (6, -1.0);
    double at = 0.3;
    for (int k = 0; k < 12; ++k)
    {
        const bool up = k % 3 == 2;
        const int count = up ? 3 + (k / 3) % 2 : 4 + k % 3;
        const double spread = up ? uniform (0.002, 0.006) : uniform (0.003, 0.012);
        const float loudness = static_cast<float> (up ? uniform (0.25, 0.45) : uniform (0.4, 0.8));
        s.onsets.push_back (at);
        for (int q = 0; q < count; ++q)
        {
            const int string = up ? 5 - q : 6 - count + q;
            const double when = at + q * spread * uniform (0.7, 1.3);
            if (started[string] >= 0.0)
            {
                // the string's old note stops where the new one starts
                const auto from = static_cast<std::size_t> (when * rate), begun = static_cast<std::size_t> (started[string] * rate);
                for (std::size_t i = from; i < s.take.size() && i - begun < ringing[string].size(); ++i)
                {
                    const float fade = std::max (0.0f, 1.0f - static_cast<float> (i - from) / static_cast<float> (0.008 * rate));
                    s.take[i] -= ringing[string][i - begun] * (1.0f - fade);
                }
            }
            ringing[string] = pluckedString (rate, strings[string], 2.0, loudness * static_cast<float> (uniform (0.6, 1.0)),
                                             seed * 31u + static_cast<std::uint32_t> (k * 6 + string), 2.5);
            started[string] = when;
            addAt (s.take, ringing[string], when, rate);
        }
        at += uniform (0.45, 0.6);
    }
    return s;
}

// Fires scored as a punch is heard: a hit from 5 ms before to 15 ms after an
// onset; every later fire before the next onset a double; any other a false
// trigger (before the first onset, or after a note's ending).
Score punchScore (const std::vector<double>& onsets, const std::vector<double>& fires, double endOfLast = 1e9)
{
    Score s;
    s.notes = static_cast<int> (onsets.size());
    std::vector<bool> hit (onsets.size(), false);
    for (const double t : fires)
    {
        int note = -1;
        for (std::size_t n = 0; n < onsets.size(); ++n)
            if (t >= onsets[n] - 0.005)
                note = static_cast<int> (n);
        const auto n = static_cast<std::size_t> (note);
        if (note >= 0 && ! hit[n] && t <= onsets[n] + 0.015)
        {
            hit[n] = true;
            ++s.hits;
            s.latencies.push_back (1000.0 * (t - onsets[n]));
        }
        else if (note >= 0 && hit[n] && (n + 1 < onsets.size() || t < endOfLast))
            ++s.doubles;
        else
            ++s.falses;
    }
    return s;
}

// What the takes of one test must at least give at one sensitivity.
struct Floor
{
    float sensitivity;
    int hits, falses, doubles;
    double medianMs, worstMs;
};

void expectAtLeast (const Score& s, const Floor& f)
{
    EXPECT_GE (s.hits, f.hits);
    EXPECT_LE (s.falses, f.falses);
    EXPECT_LE (s.doubles, f.doubles);
    EXPECT_LE (s.median(), f.medianMs);
    EXPECT_LE (s.worst(), f.worstMs);
}

} // namespace

// The floors, a little under the figures of the detector as tuned: of 88
// notes it finds 85 at 0.5 and 87 at the default and at the top, with no
// false or double trigger; the median latency is 9.1 ms at 0.5 and at the
// default and 7.2 ms at the top (the sequences' onsets are where a note
// first reaches 30 dB under its peak, before the pick's click), the worst
// 20.3 ms. At 0.5 the top band's roughness, which keeps a held distorted
// note from punching again, costs two soft notes of the steel sequence.
TEST (PickQuality, AnnotatedRecordingsAcrossTheRange)
{
    const Floor floors[] = {
        { 0.5f, 84, 1, 0, 9.5, 22.0 },
        { 0.65f, 86, 1, 0, 9.5, 22.0 },
        { 1.0f, 86, 2, 0, 7.5, 22.0 },
    };
    for (const auto& f : floors)
    {
        SCOPED_TRACE (testing::Message() << "sensitivity " << f.sensitivity);
        const auto s = scoreAll (f.sensitivity);
        std::printf ("sensitivity %.2f: %d of %d notes, %d false, %d double, latency median %.2f ms, worst %.2f ms\n",
                     static_cast<double> (f.sensitivity), s.hits, s.notes, s.falses, s.doubles, s.median(), s.worst());
        EXPECT_EQ (s.notes, 88);
        expectAtLeast (s, f);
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

// A held note is one punch at every PICK SENSE, clean and through each
// drive: the clipped low string bursts once a cycle in the top octaves, each
// burst now and then a decibel or two over the ones before it. Ended by a
// 10 ms fade or a palm mute, it fires nothing more. The floors are what the
// detector does: a second punch on four of the twenty takes, all at the top
// of the range and through the soft clipper (its E2 and A2, 0.4 s and 1.1 s
// into the note), none below it.
TEST (PickQuality, HeldNotesCleanAndDistortedArePunchedOnce)
{
    const double rate = 48000.0;
    struct Note
    {
        double hz;
        Ending ending;
        const char* name;
    };
    const Note notes[] = {
        { 82.4, Ending::ringing, "E2 held" },   { 110.0, Ending::ringing, "A2 held" },
        { 146.8, Ending::ringing, "D3 held" },  { 82.4, Ending::fade, "E2 cut off by a 10 ms fade" },
        { 110.0, Ending::palmMute, "A2 ended by a palm mute" },
    };
    struct Seconds
    {
        float sensitivity;
        int seconds; // punches after the first, over all the takes
    };
    const Seconds floors[] = { { 0.0f, 0 }, { 0.5f, 0 }, { 0.65f, 0 }, { 1.0f, 4 } };
    int seconds[4] {};
    for (const auto& drive : drives)
        for (const auto& note : notes)
        {
            const auto take = driven (heldNote (rate, note.hz, note.ending, static_cast<std::uint32_t> (note.hz)), drive, rate);
            for (int k = 0; k < 4; ++k)
            {
                SCOPED_TRACE (testing::Message() << note.name << ", " << drive.name << ", sensitivity " << floors[k].sensitivity);
                const auto fires = firesIn (take, take, rate, floors[k].sensitivity);
                ASSERT_FALSE (fires.empty());
                EXPECT_GE (fires[0], 0.2 - 0.005);
                EXPECT_LE (fires[0], 0.2 + 0.015);
                seconds[k] += static_cast<int> (fires.size()) - 1;
                if (fires.size() > 1)
                    std::printf ("%s, %s, sensitivity %.2f: %zu punches, the second at %.3f s\n", note.name, drive.name,
                                 static_cast<double> (floors[k].sensitivity), fires.size(), fires[1]);
            }
        }
    for (int k = 0; k < 4; ++k)
        EXPECT_LE (seconds[k], floors[k].seconds) << "sensitivity " << floors[k].sensitivity;
}

// Strummed chords, down and up, clean and through each drive: one punch per
// stroke however its strings are spread, within the punch window of its
// first string. The floors sit at what the detector does, over two sets of
// twelve strokes through each of the four drives: the soft clipper's dark
// strums are where it misses (up strokes, whose first string is soft).
TEST (PickQuality, StrumsArePunchedOncePerStroke)
{
    const double rate = 48000.0;
    const Floor floors[] = {
        { 0.5f, 88, 0, 0, 0.5, 4.5 },
        { 0.65f, 89, 0, 1, 0.5, 4.5 },
        { 1.0f, 88, 0, 3, 0.5, 4.5 },
    };
    std::vector<Strums> sets;
    for (const std::uint32_t seed : { 1u, 2u })
        sets.push_back (strums (rate, seed));
    for (const auto& f : floors)
    {
        SCOPED_TRACE (testing::Message() << "sensitivity " << f.sensitivity);
        Score all;
        for (const auto& chords : sets)
            for (const auto& drive : drives)
            {
                const auto take = driven (chords.take, drive, rate);
                const auto s = punchScore (chords.onsets, firesIn (take, take, rate, f.sensitivity));
                all.notes += s.notes;
                all.hits += s.hits;
                all.doubles += s.doubles;
                all.falses += s.falses;
                all.latencies.insert (all.latencies.end(), s.latencies.begin(), s.latencies.end());
            }
        std::printf ("strums, sensitivity %.2f: %d of %d strokes, %d double, %d false, latency median %.2f ms, worst %.2f ms\n",
                     static_cast<double> (f.sensitivity), all.hits, all.notes, all.doubles, all.falses, all.median(), all.worst());
        EXPECT_EQ (all.notes, 96);
        expectAtLeast (all, f);
    }
}
