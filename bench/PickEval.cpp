// How well each pick detector finds the notes of annotated guitar recordings,
// scored as a punch is heard.
//
//   pick_eval [--sensitivity S]... [--threshold DB] [--retrigger MS] [--summary] [--verbose] [--margins]
//             [folder...]
//
// Every "<name>.wav" with a "<name>.onsets.csv" beside it (first column: the
// onset in seconds; a column "end_s", where there is one, the time a note's
// ending, a fast fade or a palm mute, begins) in the given folders (by default
// the project's shared recordings) is played through the engine in "Pick
// attacks only" mode, once per detector and PICK SENSE (0, 0.5, the default
// and 1, or those given by --sensitivity); every fire counts as a detection.
// Where `aubioonset` is installed its hfc, complex and specdiff methods run on
// the same file, each at aubio's defaults otherwise, as general-purpose
// references. The two real recordings of the shared folder are annotated in
// its README; their onsets are repeated here.
//
// A punch more than about 15 ms after the pick is heard as a flam, so only a
// detection from 5 ms before to 15 ms after an onset hits that note (its
// latency measured from the onset). Every later detection before the next
// onset of a note already hit is a double trigger, wherever in the note it
// falls: a second punch 200 ms into a held note is one. A detection from a
// note's annotated ending on, on a note never hit, or before the first note
// is a false trigger. Beside it "F1 old" scores the wider window the program
// used before (-10 ... +30 ms, doubles only inside the window).
//
// Each folder (a set: one seed of make_pick_sequences.py) gets a table per
// file (unless --summary), a summary per style (a style is the part of a
// file's name before its first '-': the held notes of one kind are one style;
// a file without one is a style of its own) and the F1 and the double
// triggers per style at a glance. Then the cost of the detectors per stereo
// frame: alone, and in the engine frame by frame and in 64-frame blocks. It
// prints figures and judges nothing.
#include "Engine.h"
#include "PickDetector.h"
#include "internal/CpuCopies.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <pmmintrin.h>
#include <sstream>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace fs = std::filesystem;
using quorvel::Engine;

namespace
{
constexpr double punchBefore = 0.005, punchAfter = 0.015; // a hit, as a punch is heard
constexpr double oldBefore = 0.010, oldAfter = 0.030;     // the wider window scored beside it

struct Settings
{
    float sensitivity = quorvel::PickDetector::standard, thresholdDb = -44.0f, retrigger = 35.0f;
};

struct Audio
{
    // Stays 0 until a "fmt " chunk has been read; readWav refuses a file whose rate is still 0,
    // since times are computed by dividing by it.
    double rate = 0;
    std::vector<float> samples; // mono (channels averaged)
};

// Reads n bytes, at most 4, as a little-endian number. The caller must have checked that n bytes
// are there.
std::uint32_t le (const unsigned char* p, int n)
{
    std::uint32_t v = 0;
    // Goes from the last byte to the first, so the most significant byte is shifted up furthest:
    // the bytes 44 AC (hex) give 0xAC44, which is 44100.
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// PCM 16/24/32-bit or 32-bit float WAV, plain or extensible.
bool readWav (const fs::path& path, Audio& audio)
{
    // The whole file is held in memory, so the chunk walk below can index freely. A file that
    // cannot be opened gives an empty vector and fails the length check.
    std::ifstream in (path, std::ios::binary);
    std::vector<unsigned char> d ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::string (d.begin(), d.begin() + 4) != "RIFF"
        || std::string (d.begin() + 8, d.begin() + 12) != "WAVE")
        return false;
    int format = 0, channels = 0, bits = 0;
    // Walks the chunks, each a 4-byte id, a 4-byte size and its body. "fmt " has to come before
    // "data": until channels and bits are known, a data chunk is passed over like any unknown one.
    for (std::size_t at = 12; at + 8 <= d.size();)
    {
        const std::string id (d.begin() + at, d.begin() + at + 4);
        const std::size_t size = le (&d[at + 4], 4), body = at + 8;
        // Refuses a chunk that claims more bytes than the file holds. The reads inside the body
        // rely on this check.
        if (body + size > d.size()) return false;
        if (id == "fmt " && size >= 16)
        {
            format = static_cast<int> (le (&d[body], 2));
            channels = static_cast<int> (le (&d[body + 2], 2));
            audio.rate = le (&d[body + 4], 4);
            bits = static_cast<int> (le (&d[body + 14], 2));
            // An extensible header carries the real format code in the first two bytes of its
            // sub-format field, 24 bytes into the chunk. From here on the file is treated like a
            // plain one, with 1 for PCM and 3 for float.
            if (format == 0xFFFE && size >= 26) format = static_cast<int> (le (&d[body + 24], 2));
        }
        else if (id == "data" && channels > 0 && bits % 8 == 0 && bits > 0)
        {
            const int bytes = bits / 8;
            // Rounds down, so an incomplete frame at the end of the chunk is dropped.
            const std::size_t frames = size / static_cast<std::size_t> (bytes * channels);
            audio.samples.assign (frames, 0.0f);
            for (std::size_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                {
                    const unsigned char* p = &d[body
                        + (f * static_cast<std::size_t> (channels) + static_cast<std::size_t> (c))
                            * static_cast<std::size_t> (bytes)];
                    float v = 0;
                    if (format == 3 && bits == 32)
                        std::memcpy (&v, p, 4);
                    else if (format == 1)
                    {
                        // Moves the sample's top bit up to bit 31, so the signed conversion below
                        // gets the sign right and 16, 24 and 32 bits share one scale. The 16-bit
                        // value 0x4000 becomes 0x40000000, and divided by 2^31 that is 0.5.
                        const std::uint32_t u = le (p, bytes) << (32 - bits);
                        v = static_cast<float> (static_cast<std::int32_t> (u) / 2147483648.0);
                    }
                    else
                        return false;
                    // Each channel is divided before it is added, so a stereo frame of 0.5 and 0.3
                    // gives 0.4 and the average stays within full scale.
                    audio.samples[f] += v / static_cast<float> (channels);
                }
            // Returns after the first usable data chunk; whatever follows it in the file is not
            // looked at.
            return audio.rate > 0;
        }
        // RIFF pads a chunk of odd length with one byte that its size does not count: after a body
        // of 5 bytes the next header starts 6 bytes on. Without this step every later id would be
        // read one byte off.
        at = body + size + (size & 1);
    }
    return false;
}

struct Note
{
    double onset;
    double ending = std::numeric_limits<double>::infinity(); // where its fade or palm mute begins
};

// The two real recordings, annotated in the shared folder's README.
const std::map<std::string, std::vector<double>> readmeOnsets = {
    { "real_egset12_tele_excerpt", { 0.250, 0.614, 1.382, 1.757, 2.131 } },
    { "real_egfxset_strat_single", { 0.2533 } },
};

std::vector<std::string> fields (const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in (line);
    std::string field;
    while (std::getline (in, field, ','))
        out.push_back (field);
    return out;
}

std::vector<Note> readNotes (const fs::path& csv)
{
    std::vector<Note> notes;
    std::ifstream in (csv);
    std::string line;
    std::getline (in, line);
    const auto header = fields (line);
    const auto endColumn
        = static_cast<std::size_t> (std::find (header.begin(), header.end(), "end_s") - header.begin());
    while (std::getline (in, line))
    {
        if (line.empty()) continue;
        const auto row = fields (line);
        Note note { std::strtod (row[0].c_str(), nullptr) };
        if (endColumn < row.size() && !row[endColumn].empty())
            note.ending = std::strtod (row[endColumn].c_str(), nullptr);
        notes.push_back (note);
    }
    std::sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b) { return a.onset < b.onset; });
    return notes;
}

struct Score
{
    int notes = 0, detections = 0, hits = 0, falses = 0, doubles = 0, oldHits = 0;
    std::vector<double> latencies; // seconds, first detection of each hit note
    void add (const Score& o)
    {
        notes += o.notes;
        detections += o.detections;
        hits += o.hits;
        falses += o.falses;
        doubles += o.doubles;
        oldHits += o.oldHits;
        latencies.insert (latencies.end(), o.latencies.begin(), o.latencies.end());
    }
    double f1() const { return notes + detections > 0 ? 2.0 * hits / (notes + detections) : 0.0; }
    double oldF1() const { return notes + detections > 0 ? 2.0 * oldHits / (notes + detections) : 0.0; }
    double recall() const { return notes > 0 ? static_cast<double> (hits) / notes : 0.0; }
};

// Hits in the wider window, each detection given to the first note not yet
// hit whose window holds it.
int oldWindowHits (const std::vector<Note>& notes, const std::vector<double>& detections)
{
    std::vector<bool> hit (notes.size(), false);
    int hits = 0;
    for (const double d : detections)
        for (std::size_t n = 0; n < notes.size(); ++n)
            if (!hit[n] && d >= notes[n].onset - oldBefore && d <= notes[n].onset + oldAfter)
            {
                hit[n] = true;
                ++hits;
                break;
            }
    return hits;
}

// `detections` in time order.
Score score (const std::vector<Note>& notes, const std::vector<double>& detections)
{
    Score s;
    s.notes = static_cast<int> (notes.size());
    s.detections = static_cast<int> (detections.size());
    std::vector<bool> hit (notes.size(), false);
    for (const double d : detections)
    {
        // The first note not yet hit whose punch window holds the detection;
        // else the note sounding then, the last to start (its window opened).
        int fresh = -1, sounding = -1;
        for (std::size_t n = 0; n < notes.size(); ++n)
        {
            const double onset = notes[n].onset;
            if (fresh < 0 && !hit[n] && d >= onset - punchBefore && d <= onset + punchAfter)
                fresh = static_cast<int> (n);
            if (d >= onset - punchBefore) sounding = static_cast<int> (n);
        }
        if (fresh >= 0)
        {
            hit[static_cast<std::size_t> (fresh)] = true;
            ++s.hits;
            s.latencies.push_back (d - notes[static_cast<std::size_t> (fresh)].onset);
        }
        else if (sounding >= 0 && hit[static_cast<std::size_t> (sounding)]
                 && d < notes[static_cast<std::size_t> (sounding)].ending)
            ++s.doubles;
        else
            ++s.falses;
    }
    s.oldHits = oldWindowHits (notes, detections);
    return s;
}

Engine::Controls controlsFor (const Settings& settings, int detector)
{
    Engine::Controls c;
    // Decibels to linear amplitude, the factor 0.05 being 1/20: -44 dB gives 10^-2.2, about
    // 0.0063.
    c.threshold = std::pow (10.0f, settings.thresholdDb * 0.05f);
    c.sensitivity = settings.sensitivity;
    c.retrigger = settings.retrigger;
    // The mode for scoring; printCosts replaces it after the call.
    c.triggerMode = Engine::picksOnly;
    c.detector = detector;
    return c;
}

// Builds a new engine for each call, so neither the previous file nor the other detector leaves
// any state behind. A detection is seen from outside, as a change of the engine's punch counter
// after a frame.
std::vector<double> engineDetections (const Audio& audio, const Settings& settings, int detector)
{
    Engine engine;
    engine.prepare (audio.rate);
    const auto c = controlsFor (settings, detector);
    std::vector<double> times;
    int fired = 0;
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
    {
        // The mono signal goes to both channels; the output is ignored, as only the counter
        // matters here.
        engine.process ({ audio.samples[i], audio.samples[i] }, c);
        // Relaxed order is enough because the same thread has just run process and no other data
        // is read on the strength of this value.
        const int now = engine.punchCount.load (std::memory_order_relaxed);
        // The time is that of the frame during which the counter moved: frame 4800 at 48 kHz gives
        // 0.1 s. A frame adds at most one detection, however far the counter moved.
        if (now != fired) times.push_back (static_cast<double> (i) / audio.rate);
        fired = now;
    }
    return times;
}

bool aubioInstalled()
{
    // The shell's lookup exits with 0 when it finds the program; its output is discarded so that
    // it does not mix with the tables.
    return std::system ("command -v aubioonset >/dev/null 2>&1") == 0;
}

// Wraps a path in single quotes for the shell, where the single quote is the one character that
// needs care. It is written as close, escaped quote, reopen: it's becomes 'it'\''s'. Spaces and
// dollar signs then reach the program unchanged.
std::string quoted (const std::string& s)
{
    std::string q = "'";
    for (const char ch : s)
        q += ch == '\'' ? std::string ("'\\''") : std::string (1, ch);
    return q + "'";
}

std::vector<double> aubioDetections (const fs::path& wav, const std::string& method)
{
    std::vector<double> times;
    const std::string command = "aubioonset -O " + method + " -i " + quoted (wav.string()) + " 2>/dev/null";
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char line[256];
        while (std::fgets (line, sizeof line, pipe))
            times.push_back (std::strtod (line, nullptr));
        pclose (pipe);
    }
    std::sort (times.begin(), times.end());
    return times;
}

// The p-th quantile (0..1) by nearest rank; NaN for none.
double quantile (std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort (v.begin(), v.end());
    if (p == 0.5 && v.size() % 2 == 0) return 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    const auto rank = static_cast<std::size_t> (std::ceil (p * static_cast<double> (v.size())));
    return v[std::max<std::size_t> (rank, 1) - 1];
}

// One way of finding the notes: an engine detector at one PICK SENSE, or one
// of aubio's methods.
struct Finder
{
    int detector;       // 0 "Level jump", 1 "Pick transient", -1 aubio
    float sensitivity;  // engine detectors only
    std::string method; // aubio only

    std::string name() const
    {
        return detector == 0 ? "Level jump" : detector == 1 ? "Pick transient" : "aubio " + method;
    }
    std::string sense() const
    {
        char text[16];
        std::snprintf (text, sizeof text, "%.2f", static_cast<double> (sensitivity));
        return detector < 0 ? "-" : text;
    }
    std::string brief() const
    {
        char text[16];
        std::snprintf (text, sizeof text, "%s %g", detector == 0 ? "LJ" : "PT", static_cast<double> (sensitivity));
        return detector < 0 ? method : text;
    }
};

constexpr int nameWidth = 40;

void printHeader (const char* first)
{
    std::printf ("%-*s %-15s %5s %5s %5s %5s %5s %5s %6s %6s %7s %7s %6s\n", nameWidth, first, "detector", "sense",
                 "notes", "det", "hits", "false", "doubl", "recall", "F1", "med ms", "p90 ms", "F1 old");
}

void printRow (const std::string& name, const Finder& finder, const Score& s)
{
    std::printf ("%-*s %-15s %5s %5d %5d %5d %5d %5d %6.3f %6.3f %7.2f %7.2f %6.3f\n", nameWidth, name.c_str(),
                 finder.name().c_str(), finder.sense().c_str(), s.notes, s.detections, s.hits, s.falses, s.doubles,
                 s.recall(), s.f1(), 1000 * quantile (s.latencies, 0.5), 1000 * quantile (s.latencies, 0.9),
                 s.oldF1());
}

// One figure per style and finder, the styles down and the finders across.
template <typename Cell>
void printGlance (const char* title, const std::vector<std::pair<std::string, std::vector<Score>>>& styles,
                  const std::vector<Finder>& finders, Cell&& cell)
{
    std::printf ("\n%s\n%-*s", title, nameWidth, "style");
    for (const auto& f : finders)
        std::printf (" %8s", f.brief().c_str());
    std::printf ("\n");
    for (const auto& [style, scores] : styles)
    {
        std::printf ("%-*s", nameWidth, style.c_str());
        for (const auto& s : scores)
            cell (s);
        std::printf ("\n");
    }
}

// Keeps the fastest of the repeats, since other work on the machine can only add time. step has to
// cover the given number of frames per call. What it captures by reference carries over from one
// repeat to the next.
template <typename Step> double nsPerFrame (std::size_t frames, int repeats, Step&& step)
{
    double best = 1e30;
    for (int r = 0; r < repeats; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        step();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min (best, took.count() / static_cast<double> (frames));
    }
    return best;
}

void printCosts (const Audio& audio, const Settings& settings)
{
    // Writing each loop's sum to a volatile keeps the compiler from removing work whose result
    // nobody uses.
    volatile float sink = 0;
    const auto frames = audio.samples.size();
    const float gate = controlsFor (settings, 1).threshold;
    // Frame by frame, in chunks, and in chunks with the baseline copy. The last one is filled and
    // printed only when avx2 is true.
    double alone[3] {};
    const bool avx2 = quorvel::processorHasAvx2();
    {
        quorvel::PickDetector detector;
        detector.prepare (audio.rate);
        alone[0] = nsPerFrame (frames, 5,
            [&]
            {
                float sum = 0;
                for (const float x : audio.samples)
                    sum += detector.process (x, x, gate);
                sink = sum;
            });
        std::vector<float> rises (Engine::chunk);
        const auto inChunks = [&]
        {
            float sum = 0;
            // Stops before a remainder shorter than a chunk, so each call gets a full one and
            // never reads past the samples.
            for (std::size_t at = 0; at + Engine::chunk <= frames; at += Engine::chunk)
            {
                detector.process (&audio.samples[at], &audio.samples[at], Engine::chunk, gate, rises.data());
                sum += rises[0];
            }
            sink = sum;
        };
        alone[1] = nsPerFrame (frames, 5, inChunks);
        // Its hot code's baseline copy, where the processor runs the AVX2 one.
        if (avx2)
        {
            // Has to come after alone[1] is measured, because the same detector object serves both
            // measurements.
            quorvel::DetectorCopies::runAvx2 (detector, false);
            alone[2] = nsPerFrame (frames, 5, inChunks);
        }
    }
    // The engine frame by frame (process) and in 64-frame blocks (processBlock,
    // the staged path the plug-in runs), each detector.
    double engine[2][2];
    std::vector<float> outL (64), outR (64);
    for (int d = 0; d < 2; ++d)
    {
        auto c = controlsFor (settings, d);
        // Overrides the mode that controlsFor set for scoring, so the cost is taken with
        // pickAndPad.
        c.triggerMode = Engine::pickAndPad;
        Engine e;
        e.prepare (audio.rate);
        // The first index is the detector (0 level jump, 1 pick transient), the second the way of
        // calling (0 frame by frame, 1 in blocks). The printed ratios divide the second detector
        // by the first: 60 ns against 50 ns gives 1.200.
        engine[d][0] = nsPerFrame (frames, 5,
            [&]
            {
                float sum = 0;
                for (const float x : audio.samples)
                    sum += e.process ({ x, x }, c)[0];
                sink = sum;
            });
        e.prepare (audio.rate);
        engine[d][1] = nsPerFrame (frames, 5,
            [&]
            {
                float sum = 0;
                for (std::size_t at = 0; at + 64 <= frames; at += 64)
                {
                    e.processBlock (&audio.samples[at], &audio.samples[at], outL.data(), outR.data(), 64, c);
                    sum += outL[0];
                }
                sink = sum;
            });
    }
    (void)sink;
    std::printf ("\nCost per stereo frame (best of 5 runs over the longest file, %.0f Hz; ratios within this run):\n", audio.rate);
    std::printf ("  \"Pick transient\" detector alone   %7.1f ns per frame, %7.1f ns in chunks of %d", alone[0], alone[1],
                 Engine::chunk);
    if (avx2)
        std::printf (" (AVX2 copy; the baseline copy %.1f ns, ratio %.3f)", alone[2], alone[1] / alone[2]);
    std::printf ("\n");
    std::printf ("  engine, frame by frame (process)   \"Level jump\" %7.1f ns, \"Pick transient\" %7.1f ns (ratio %.3f)\n",
                 engine[0][0], engine[1][0], engine[1][0] / engine[0][0]);
    std::printf ("  engine, 64-frame blocks            \"Level jump\" %7.1f ns, \"Pick transient\" %7.1f ns (ratio %.3f)\n",
                 engine[0][1], engine[1][1], engine[1][1] / engine[0][1]);
}

// For looking closer: the notes a finder missed and its detections that hit
// no note, each with the distance to the nearest note.
void printMisses (const Finder& finder, const std::vector<Note>& notes, const std::vector<double>& detections)
{
    const auto nearest = [] (const std::vector<double>& in, double t)
    {
        double best = 1e9;
        for (const double v : in)
            if (std::abs (v - t) < std::abs (best)) best = v - t;
        return best;
    };
    std::vector<double> onsets;
    for (const auto& n : notes)
        onsets.push_back (n.onset);
    const auto matches = [] (double d, double onset) { return d >= onset - punchBefore && d <= onset + punchAfter; };
    const auto name = finder.name() + (finder.detector < 0 ? "" : " " + finder.sense());
    std::printf ("  %s missed:", name.c_str());
    for (const double t : onsets)
        if (std::none_of (detections.begin(), detections.end(), [&] (double d) { return matches (d, t); }))
            std::printf (" %.3f (%+.0f ms)", t, 1000 * nearest (detections, t));
    std::printf ("\n  %s outside the window:", name.c_str());
    for (const double d : detections)
        if (std::none_of (onsets.begin(), onsets.end(), [&] (double t) { return matches (d, t); }))
            std::printf (" %.3f (%+.0f ms)", d, -1000 * nearest (onsets, d));
    std::printf ("\n");
}

// For tuning: the largest rise of the transient detector inside each note's
// window and when it first passes the needed rise, and the largest rise away
// from every note (the margin against false triggers).
void printMargins (const fs::path& wav, const Audio& audio, const std::vector<Note>& notes, const Settings& settings)
{
    quorvel::PickDetector detector;
    detector.prepare (audio.rate);
    detector.setSensitivity (settings.sensitivity);
    const float gate = controlsFor (settings, 1).threshold,
                needed = quorvel::PickDetector::riseNeeded (settings.sensitivity);
    std::vector<float> rise (audio.samples.size());
    for (std::size_t i = 0; i < rise.size(); ++i)
        rise[i] = detector.process (audio.samples[i], audio.samples[i], gate);
    std::vector<bool> inNote (rise.size(), false);
    std::printf ("%s (needed %.1f)\n", wav.stem().c_str(), needed);
    for (const auto& note : notes)
    {
        const double t = note.onset;
        const auto from = static_cast<std::size_t> (std::max (0.0, (t - oldBefore) * audio.rate));
        const auto to = std::min (rise.size(), static_cast<std::size_t> ((t + 0.06) * audio.rate));
        float peak = 0;
        double first = NAN;
        for (std::size_t i = from; i < to; ++i)
        {
            inNote[i] = true;
            peak = std::max (peak, rise[i]);
            if (rise[i] > needed && std::isnan (first)) first = static_cast<double> (i) / audio.rate - t;
        }
        std::printf ("  note %8.3f s  peak rise %6.1f  first over %6.2f ms\n", t, peak, 1000 * first);
    }
    float away = 0;
    double at = 0;
    for (std::size_t i = 0; i < rise.size(); ++i)
        if (!inNote[i] && rise[i] > away) away = rise[i], at = static_cast<double> (i) / audio.rate;
    std::printf ("  largest rise away from notes %.1f at %.3f s\n", away, at);
}

} // namespace

int main (int argc, char** argv)
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush denormals, as the plug-in's block loop does

    Settings settings;
    bool margins = false, verbose = false, summary = false;
    std::vector<float> sensitivities;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--sensitivity" && i + 1 < argc)
            sensitivities.push_back (std::strtof (argv[++i], nullptr));
        else if (a == "--threshold" && i + 1 < argc)
            settings.thresholdDb = std::strtof (argv[++i], nullptr);
        else if (a == "--retrigger" && i + 1 < argc)
            settings.retrigger = std::strtof (argv[++i], nullptr);
        else if (a == "--margins")
            margins = true;
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--summary")
            summary = true;
        else if (a == "--sweep")
            ; // the sensitivities swept are the default now
        else
            folders.emplace_back (a);
    }
    if (sensitivities.empty()) sensitivities = { 0.0f, 0.5f, quorvel::PickDetector::standard, 1.0f };
    if (folders.empty()) folders.emplace_back (QUORVEL_AUDIO_DIR);

    struct Item
    {
        fs::path wav;
        std::vector<Note> notes;
    };
    std::vector<std::vector<Item>> sets;
    for (const auto& folder : folders)
    {
        std::error_code error;
        std::vector<fs::path> wavs;
        for (const auto& entry : fs::directory_iterator (folder, error))
            if (entry.path().extension() == ".wav") wavs.push_back (entry.path());
        if (error) std::fprintf (stderr, "cannot read %s\n", folder.c_str());
        std::sort (wavs.begin(), wavs.end());
        auto& items = sets.emplace_back();
        for (const auto& wav : wavs)
        {
            const auto stem = wav.stem().string();
            auto csv = wav;
            csv.replace_extension (".onsets.csv");
            if (fs::exists (csv))
                items.push_back ({ wav, readNotes (csv) });
            else if (readmeOnsets.count (stem))
            {
                auto& item = items.emplace_back (Item { wav, {} });
                for (const double t : readmeOnsets.at (stem))
                    item.notes.push_back ({ t });
            }
        }
    }
    if (std::all_of (sets.begin(), sets.end(), [] (const auto& items) { return items.empty(); }))
    {
        std::fprintf (stderr, "no annotated recordings found\n");
        return 1;
    }

    const bool aubio = aubioInstalled();
    std::vector<Finder> finders;
    for (const int detector : { 0, 1 })
        for (const float s : sensitivities)
            finders.push_back ({ detector, s, {} });
    if (aubio)
        for (const char* method : { "hfc", "complex", "specdiff" })
            finders.push_back ({ -1, 0.0f, method });

    std::printf ("Threshold %.1f dB, retrigger guard %.0f ms, \"Pick attacks only\"; a hit from -%.0f to +%.0f ms of "
                 "an onset (F1 old: -%.0f ... +%.0f ms)\n",
                 settings.thresholdDb, settings.retrigger, punchBefore * 1000, punchAfter * 1000, oldBefore * 1000,
                 oldAfter * 1000);
    std::printf (aubio ? "aubioonset at its defaults but for the method (its times are corrected for its own analysis "
                         "delay)\n"
                       : "aubioonset is not installed\n");

    Audio longest;
    for (std::size_t set = 0; set < sets.size(); ++set)
    {
        const auto& items = sets[set];
        if (items.empty()) continue;
        std::printf ("\n\n=== %s: %zu files\n\n", folders[set].c_str(), items.size());
        if (margins)
        {
            settings.sensitivity = sensitivities.front();
            for (const auto& item : items)
                if (Audio audio; readWav (item.wav, audio)) printMargins (item.wav, audio, item.notes, settings);
            continue;
        }
        if (!summary) printHeader ("file");

        std::vector<std::pair<std::string, std::vector<Score>>> styles;
        std::vector<Score> totals (finders.size());
        for (const auto& item : items)
        {
            Audio audio;
            if (!readWav (item.wav, audio))
            {
                std::fprintf (stderr, "cannot read %s\n", item.wav.c_str());
                continue;
            }
            const auto file = item.wav.stem().string();
            const auto style = file.substr (0, file.find ('-'));
            if (styles.empty() || styles.back().first != style)
                styles.push_back ({ style, std::vector<Score> (finders.size()) });
            for (std::size_t f = 0; f < finders.size(); ++f)
            {
                const auto& finder = finders[f];
                settings.sensitivity = finder.sensitivity;
                const auto detections = finder.detector >= 0 ? engineDetections (audio, settings, finder.detector)
                                                             : aubioDetections (item.wav, finder.method);
                const auto s = score (item.notes, detections);
                if (verbose) printMisses (finder, item.notes, detections);
                if (!summary) printRow (file, finder, s);
                styles.back().second[f].add (s);
                totals[f].add (s);
            }
            if (!summary) std::printf ("\n");
            if (audio.samples.size() > longest.samples.size()) longest = audio;
        }

        std::printf ("%sPer style (%s)\n", summary ? "" : "\n", folders[set].c_str());
        printHeader ("style");
        for (const auto& [style, scores] : styles)
        {
            for (std::size_t f = 0; f < finders.size(); ++f)
                printRow (style, finders[f], scores[f]);
            std::printf ("\n");
        }
        for (std::size_t f = 0; f < finders.size(); ++f)
            printRow ("TOTAL", finders[f], totals[f]);

        styles.push_back ({ "TOTAL", totals });
        printGlance ("F1 in the punch window, per style (LJ \"Level jump\", PT \"Pick transient\" at PICK SENSE)",
                     styles, finders, [] (const Score& s) { std::printf (" %8.3f", s.f1()); });
        printGlance ("Double triggers, per style", styles, finders,
                     [] (const Score& s) { std::printf (" %8d", s.doubles); });
        printGlance ("False triggers, per style", styles, finders,
                     [] (const Score& s) { std::printf (" %8d", s.falses); });
    }
    if (margins || longest.samples.empty()) return 0;

    settings.sensitivity = quorvel::PickDetector::standard;
    printCosts (longest, settings);
    return 0;
}
