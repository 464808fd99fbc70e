// How well each pick detector finds the notes of annotated guitar recordings.
//
//   pick_eval [--sensitivity S | --sweep] [--threshold DB] [--retrigger MS] [--verbose] [--margins] [folder...]
//
// Every "<name>.wav" with a "<name>.onsets.csv" beside it (first column: the
// onset in seconds) in the given folders (by default the project's shared
// recordings) is played through the engine once per detector, in "Pick attacks
// only" mode at the default settings; every fire counts as a detection. Where
// `aubioonset` is installed it runs on the same file at its own defaults, as a
// general-purpose reference. The two real recordings of the shared folder are
// annotated in its README; their onsets are repeated here.
//
// A detection from 10 ms before to 30 ms after an onset matches that note; the
// first match is a hit (its latency is measured from the onset), every further
// one a double trigger, a detection that matches no note a false trigger.
// Prints a table per file and the totals (with --sweep at the sensitivities
// 0, 0.5, 0.65, the default, and 1 in turn), then the cost of the detectors
// per stereo frame: alone, and in the engine frame by frame and in 64-frame
// blocks. It prints figures and judges nothing.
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
// In seconds, both ends inclusive: an onset at 1.000 s accepts detections from 0.990 to 1.030 s.
// score and printMisses use both values and so agree on what matches. printMargins takes the start
// from here but has its own, longer end.
constexpr double windowBefore = 0.010, windowAfter = 0.030;

// The command line's values in the units a user types; controlsFor turns them into the engine's
// controls.
struct Settings
{
    // The threshold is in dB and the retrigger guard in milliseconds.
    float sensitivity = 0.65f, thresholdDb = -44.0f, retrigger = 35.0f;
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

// The two real recordings, annotated in the shared folder's README.
const std::map<std::string, std::vector<double>> readmeOnsets = {
    { "real_egset12_tele_excerpt", { 0.250, 0.614, 1.382, 1.757, 2.131 } },
    { "real_egfxset_strat_single", { 0.2533 } },
};

std::vector<double> readOnsets (const fs::path& csv)
{
    std::vector<double> onsets;
    std::ifstream in (csv);
    std::string line;
    // The first line is dropped without a look at it, so a file without a header line would lose
    // its first onset.
    std::getline (in, line); // header
    while (std::getline (in, line))
        if (!line.empty()) onsets.push_back (std::strtod (line.c_str(), nullptr));
    // score gives a detection to the first open note in list order, which is the earliest one
    // because of this sort.
    std::sort (onsets.begin(), onsets.end());
    return onsets;
}

// Counts for one file and detector, or summed over files. score puts each detection into exactly
// one of hits, falses and doubles, so the three add up to detections, and latencies holds one
// entry per hit. add keeps both rules.
struct Score
{
    int notes = 0, detections = 0, hits = 0, falses = 0, doubles = 0;
    std::vector<double> latencies; // seconds, first detection of each hit note
    void add (const Score& o)
    {
        notes += o.notes;
        detections += o.detections;
        hits += o.hits;
        falses += o.falses;
        doubles += o.doubles;
        // The latencies are pooled, so the median in a TOTAL row is taken over all hit notes and
        // not over the files' medians.
        latencies.insert (latencies.end(), o.latencies.begin(), o.latencies.end());
    }
};

// Assigns the detections one by one in the order given, so an earlier detection has first claim on
// a note. Notes left without one show up as notes minus hits.
Score score (const std::vector<double>& onsets, const std::vector<double>& detections)
{
    Score s;
    s.notes = static_cast<int> (onsets.size());
    s.detections = static_cast<int> (detections.size());
    // Per note, whether a detection has claimed it. It never exceeds 1, because a note counts as
    // fresh only while it is 0.
    std::vector<int> matched (onsets.size(), 0);
    for (const double d : detections)
    {
        // The first note not yet hit whose window holds the detection, else the
        // nearest hit note whose window holds it (a double), else nothing.
        int fresh = -1, taken = -1;
        for (std::size_t n = 0; n < onsets.size(); ++n)
            if (d >= onsets[n] - windowBefore && d <= onsets[n] + windowAfter)
            {
                // With notes at 1.000 and 1.020 s and detections at 1.015 and 1.025 s, both
                // detections lie in both windows. The first takes the note at 1.000; that one is
                // then no longer fresh, so the second takes 1.020, giving two hits and no double.
                if (matched[n] == 0 && fresh < 0) fresh = static_cast<int> (n);
                if (matched[n] > 0
                    && (taken < 0
                        || std::abs (d - onsets[n]) < std::abs (d - onsets[static_cast<std::size_t> (taken)])))
                    taken = static_cast<int> (n);
            }
        // A fresh note wins over a hit one, so in a fast run a detection is not booked as a double
        // while a note in reach is still open.
        if (fresh >= 0)
        {
            ++matched[static_cast<std::size_t> (fresh)];
            ++s.hits;
            // Can be negative, down to -10 ms, when the detection comes ahead of the annotated
            // onset.
            s.latencies.push_back (d - onsets[static_cast<std::size_t> (fresh)]);
        }
        else if (taken >= 0)
            ++s.doubles;
        else
            ++s.falses;
    }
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

// Takes the number at the start of each output line as an onset in seconds. None of the Settings
// reach this program, so in a sweep its rows repeat from pass to pass. If the pipe cannot be
// opened the list is empty and the notes count as missed.
std::vector<double> aubioDetections (const fs::path& wav)
{
    std::vector<double> times;
    const std::string command = "aubioonset -i " + quoted (wav.string()) + " 2>/dev/null";
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char line[256];
        while (std::fgets (line, sizeof line, pipe))
            times.push_back (std::strtod (line, nullptr));
        pclose (pipe);
    }
    return times;
}

// Takes a copy because sorting reorders it. An even count averages the middle two, so 4 and 8 ms
// give 6 ms; no values give NAN, which the table prints as nan.
double median (std::vector<double> v)
{
    if (v.empty()) return NAN;
    std::sort (v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The column widths have to match those in printRow, or the headings drift away from their
// figures.
void printHeader()
{
    std::printf ("%-32s %-15s %5s %5s %5s %5s %5s %6s %6s %6s %8s %8s\n", "file", "detector", "notes", "det", "hits",
        "false", "doubl", "prec", "recall", "F1", "med ms", "worst ms");
}

// Doubles lower the precision as false triggers do, since both are among the detections. With 16
// notes, 10 detections and 8 hits, precision is 0.800, recall 0.500 and F1 0.615. The guards turn
// a division by zero into 0.
void printRow (const std::string& file, const std::string& detector, const Score& s)
{
    const double precision = s.detections ? static_cast<double> (s.hits) / s.detections : 0.0;
    const double recall = s.notes ? static_cast<double> (s.hits) / s.notes : 0.0;
    const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
    const double worst = s.latencies.empty() ? NAN : *std::max_element (s.latencies.begin(), s.latencies.end());
    std::printf ("%-32s %-15s %5d %5d %5d %5d %5d %6.3f %6.3f %6.3f %8.2f %8.2f\n", file.c_str(), detector.c_str(),
        s.notes, s.detections, s.hits, s.falses, s.doubles, precision, recall, f1, 1000 * median (s.latencies),
        1000 * worst);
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

// For looking closer: the notes a detector missed and its detections that
// matched no note, each with the distance to the nearest note.
void printMisses (const char* detector, const std::vector<double>& onsets, const std::vector<double>& detections)
{
    // Returns the signed distance from t to the closest value in the list, positive when that
    // value is later. An empty list leaves 1e9, which shows up as an absurdly large distance.
    const auto nearest = [] (const std::vector<double>& in, double t)
    {
        double best = 1e9;
        for (const double v : in)
            if (std::abs (v - t) < std::abs (best)) best = v - t;
        return best;
    };
    const auto matches = [] (double d, double onset) { return d >= onset - windowBefore && d <= onset + windowAfter; };
    std::printf ("  %s missed:", detector);
    // Tests each note on its own, without score's one-to-one pairing. When one detection lies in
    // the windows of two notes, score counts one hit for two notes, yet neither is listed here as
    // missed.
    for (const double t : onsets)
        if (std::none_of (detections.begin(), detections.end(), [&] (double d) { return matches (d, t); }))
            std::printf (" %.3f (%+.0f ms)", t, 1000 * nearest (detections, t));
    std::printf ("\n  %s unmatched:", detector);
    // nearest gives note minus detection here, so the sign is turned: in both lists plus means
    // that the detection came after the note.
    for (const double d : detections)
        if (std::none_of (onsets.begin(), onsets.end(), [&] (double t) { return matches (d, t); }))
            std::printf (" %.3f (%+.0f ms)", d, -1000 * nearest (onsets, d));
    std::printf ("\n");
}

// For tuning: the largest rise of the transient detector inside each note's
// window and when it first passes the needed rise, and the largest rise away
// from every note (the margin against false triggers).
void printMargins (const fs::path& wav, const Audio& audio, const std::vector<double>& onsets, const Settings& settings)
{
    // Drives the detector directly, without the engine around it, so the retrigger setting has no
    // part in these figures.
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
    for (const double t : onsets)
    {
        // An onset less than 10 ms into the file would give a negative position, which must not be
        // converted to an unsigned index; it is held at 0.
        const auto from = static_cast<std::size_t> (std::max (0.0, (t - windowBefore) * audio.rate));
        // Reaches 60 ms past the onset, twice as far as the scoring window, so a note's late rise
        // still belongs to it and does not count as a rise away from notes. An onset beyond the
        // end of the file gives an empty range.
        const auto to = std::min (rise.size(), static_cast<std::size_t> ((t + 0.06) * audio.rate));
        float peak = 0;
        double first = NAN;
        for (std::size_t i = from; i < to; ++i)
        {
            inNote[i] = true;
            peak = std::max (peak, rise[i]);
            // isnan marks that no crossing has been stored yet, so the earliest one is kept. A
            // note that never passes the needed rise prints nan.
            if (rise[i] > needed && std::isnan (first)) first = static_cast<double> (i) / audio.rate - t;
        }
        std::printf ("  note %8.3f s  peak rise %6.1f  first over %6.2f ms\n", t, peak, 1000 * first);
    }
    float away = 0;
    double at = 0;
    // Needs inNote complete for all notes, hence a second pass after the loop above.
    for (std::size_t i = 0; i < rise.size(); ++i)
        if (!inNote[i] && rise[i] > away) away = rise[i], at = static_cast<double> (i) / audio.rate;
    std::printf ("  largest rise away from notes %.1f at %.3f s\n", away, at);
}

} // namespace

int main (int argc, char** argv)
{
    // Sets the control register's two bits for flushing denormal results to zero and reading
    // denormal inputs as zero. The setting belongs to this thread, which runs all the engines
    // here, and keeps quiet passages from distorting the timings.
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush denormals, as the plug-in's block loop does

    Settings settings;
    bool margins = false, verbose = false, sweep = false;
    std::vector<fs::path> folders;
    // Whatever is not a known option with its value is taken as a folder, so a mistyped option
    // ends up as a "cannot read" message further down.
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--sensitivity" && i + 1 < argc)
            settings.sensitivity = std::strtof (argv[++i], nullptr);
        else if (a == "--threshold" && i + 1 < argc)
            settings.thresholdDb = std::strtof (argv[++i], nullptr);
        else if (a == "--retrigger" && i + 1 < argc)
            settings.retrigger = std::strtof (argv[++i], nullptr);
        else if (a == "--margins")
            margins = true;
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--sweep")
            sweep = true;
        else
            folders.emplace_back (a);
    }
    // Folders on the command line replace the default folder; they are not added to it.
    if (folders.empty()) folders.emplace_back (QUORVEL_AUDIO_DIR);

    struct Item
    {
        fs::path wav;
        std::vector<double> onsets;
    };
    std::vector<Item> items;
    for (const auto& folder : folders)
    {
        std::error_code error;
        std::vector<fs::path> wavs;
        for (const auto& entry : fs::directory_iterator (folder, error))
            if (entry.path().extension() == ".wav") wavs.push_back (entry.path());
        // With the error_code overload an unreadable folder yields no entries instead of throwing,
        // and the remaining folders are still searched.
        if (error) std::fprintf (stderr, "cannot read %s\n", folder.c_str());
        // The order of directory entries is unspecified; sorting keeps the rows in the same order
        // from run to run.
        std::sort (wavs.begin(), wavs.end());
        for (const auto& wav : wavs)
        {
            const auto stem = wav.stem().string();
            auto csv = wav;
            // Swaps the last extension, so take.wav looks for take.onsets.csv.
            csv.replace_extension (".onsets.csv");
            // A CSV beside the file wins over the built-in table. A recording with neither is left
            // out without a message.
            if (fs::exists (csv))
                items.push_back ({ wav, readOnsets (csv) });
            else if (readmeOnsets.count (stem))
                items.push_back ({ wav, readmeOnsets.at (stem) });
        }
    }
    if (items.empty())
    {
        std::fprintf (stderr, "no annotated recordings found\n");
        return 1;
    }

    const bool aubio = aubioInstalled();
    std::vector<float> sensitivities { settings.sensitivity };
    // The sweep replaces a value given with --sensitivity.
    if (sweep)
        sensitivities = { 0.0f, 0.5f, 0.65f, 1.0f };
    // The index is also the detector number handed to controlsFor for the first two; the third is
    // the external program.
    const char* names[] = { "Level jump", "Pick transient", "aubioonset" };
    Audio longest;
    for (std::size_t pass = 0; pass < sensitivities.size(); ++pass)
    {
        // Overwrites the setting for good, so after a sweep printCosts runs with the last value,
        // 1.0.
        settings.sensitivity = sensitivities[pass];
        std::printf ("%sSensitivity %.2f, threshold %.1f dB, retrigger guard %.0f ms; match window -%.0f ... +%.0f ms\n",
            pass > 0 ? "\n\n" : "", settings.sensitivity, settings.thresholdDb, settings.retrigger, windowBefore * 1000,
            windowAfter * 1000);
        if (aubio) std::printf ("aubioonset at its defaults (its times are corrected for its own analysis delay)\n");
        std::printf ("\n");
        if (!margins) printHeader();

        Score totals[3];
        for (const auto& item : items)
        {
            Audio audio;
            if (!readWav (item.wav, audio))
            {
                std::fprintf (stderr, "cannot read %s\n", item.wav.c_str());
                // The notes of an unreadable file do not enter the totals.
                continue;
            }
            const auto file = item.wav.stem().string();
            if (margins)
            {
                printMargins (item.wav, audio, item.onsets, settings);
                continue;
            }
            for (int d = 0; d < (aubio ? 3 : 2); ++d)
            {
                const auto detections = d < 2 ? engineDetections (audio, settings, d) : aubioDetections (item.wav);
                const auto s = score (item.onsets, detections);
                if (verbose) printMisses (names[d], item.onsets, detections);
                printRow (file, names[d], s);
                totals[d].add (s);
            }
            if (audio.samples.size() > longest.samples.size()) longest = audio;
        }
        if (margins) continue;
        std::printf ("\n");
        for (int d = 0; d < (aubio ? 3 : 2); ++d)
            printRow ("TOTAL", names[d], totals[d]);
    }
    // With --margins the file loop skips scoring and never fills longest, so there is no audio to
    // time.
    if (margins) return 0;

    printCosts (longest, settings);
    return 0;
}
