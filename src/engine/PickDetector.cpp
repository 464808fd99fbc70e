#include "PickDetector.h"
#include "internal/CpuCopies.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The two bands: a band-pass over the upper mids, where the pick's click
// stands out from the partials of a ringing note, and a high-pass over the
// top octaves, where only the click and the string's first milliseconds
// reach (so it weighs most). The lower bands of a guitar follow the
// fundamental's cycles and its beating; a pick that shows only there is left
// to the plain level jump, which the engine adds. A band's centre (or corner,
// for the high-pass) is `hz`, but never above `nyquistShare` of the Nyquist
// frequency, so at low rates the bands move down and stay apart.
// The top band's rise must also clear three quarters of its roughness
// (`roughShare`, see PickDetector::roughnessAbove), at every sensitivity:
// that is where the fizz of a distorted guitar and the hiss leap by chance,
// and where a clipped low string bursts once a cycle, each burst a decibel
// or two over the others now and then. Its floor is also held (`holdFall`):
// it sinks by at most 0.1 dB a millisecond, down to the loudest of the
// window (and never stays more than `holdAbove` over it), so a burst after
// a few quieter cycles of a held note is measured against the louder ones
// before them (a pick's click, tens of decibels over the band, hardly
// notices). The upper mids, which ride on a ringing note's
// partials, keep finding the soft picks early.
struct BandDesign
{
    double hz, nyquistShare, q, energySeconds, weight, roughShare, holdFall;
    bool highPass;
};
constexpr BandDesign design[PickDetector::bands] = {
    { 3500.0, 0.6, 0.7, 0.0015, 1.0, 0.0, -1.0, false },
    { 9000.0, 0.8, 0.7, 0.001, 3.0, 0.75, 0.1, true },
};

constexpr double blockSeconds = 0.001; // the floors' history is kept per block of this length
constexpr double settleSeconds = 0.02; // floors settle this long when the detector was idle
// Band energies below (gate x this)^2 are silence. The gate is set against
// the whole signal's level, while the top band of a soft pick under a ringing
// note may rise 20 dB and more from far below it, so the share is small.
constexpr float gateShare = 0.1f;
constexpr float silentLevel = -200.0f; // decibels: the level of a band after a reset
// A band's roughness: the largest of the small leaps of its blocks over the
// floor (up to `chanceLeap` decibels: larger ones are attacks, not chance),
// fading by `roughFade` per block (about 100 ms to fall by two thirds).
constexpr float chanceLeap = 4.0f, roughFade = 0.99f;
// A held floor stays at most this far over the loudest of its window, so a
// loud attack does not hide the softer picks after it for long.
constexpr float holdAbove = 4.0f;

// log2 (x) + 1, to about 0.01: plenty for a detection function, and it costs
// a few instructions instead of a library call per band. The one is part of
// the detector as tuned: it cancels wherever two levels are compared (a band
// against its floor or the silence level), and in the spectrum's departure it
// makes any frame over the mean a rise of at least 3.6 dB (see finish()).
inline float roughLog2 (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    const float exponent = static_cast<float> (static_cast<int> ((bits >> 23) & 255u) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy (&m, &bits, sizeof m);
    return exponent + (-0.34484843f * m + 2.02466578f) * m - 0.67487759f;
}

constexpr float dbPerOctave = 3.0103f; // 10 log10 (2): rises are in decibels of energy

float onePole (double rate, double seconds)
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (rate * seconds)));
}
} // namespace

bool processorHasAvx2()
{
#if QUORVEL_AVX2_COPY
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

void PickDetector::prepare (double sampleRate)
{
    const double rate = sampleRate > 1.0 ? sampleRate : 1.0;
    const double nyquist = rate * 0.5;
    for (int b = 0; b < bands; ++b)
    {
        const auto& d = design[b];
        const double hz = std::min (d.hz, d.nyquistShare * nyquist);
        // The state-variable filter's step, v1 = a1 s1 + a2 (x - s2),
        // v2 = s2 + a2 s1 + a3 (x - s2), s <- 2 v - s, multiplied out so that
        // each new state is two products and a term of the input: the frame
        // to frame recursion is as short as it can be.
        const double g = std::tan (pi * hz / rate), k = 1.0 / d.q;
        const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
        for (int ch = 0; ch < 2; ++ch)
        {
            const int l = 2 * b + ch;
            lane.s1FromS1[l] = static_cast<float> (2.0 * a1 - 1.0);
            lane.s1FromS2[l] = static_cast<float> (-2.0 * a2);
            lane.s1FromX[l] = static_cast<float> (2.0 * a2);
            lane.s2FromS1[l] = static_cast<float> (2.0 * a2);
            lane.s2FromS2[l] = static_cast<float> (1.0 - 2.0 * a3);
            lane.s2FromX[l] = static_cast<float> (2.0 * a3);
            lane.fromInput[l] = d.highPass ? 1.0f : 0.0f;
            lane.fromBand[l] = static_cast<float> (d.highPass ? -k : k);
            lane.fromLow[l] = d.highPass ? -1.0f : 0.0f;
            lane.energyTake[l] = onePole (rate, d.energySeconds);
            lane.energyKeep[l] = 1.0f - lane.energyTake[l];
        }
        band[b].weight = static_cast<float> (d.weight);
        band[b].roughShare = static_cast<float> (d.roughShare);
        band[b].holdFall = static_cast<float> (d.holdFall);
    }
    blockFrames = std::max (1, static_cast<int> (rate * blockSeconds));
    settleFrames = std::max (1, static_cast<int> (rate * settleSeconds));
    deviation.prepare (rate);
    reset();
}

void PickDetector::reset()
{
    // As after a long silence, so a note that starts now is a rise.
    state = {};
    filters = {};
    deviation.reset();
    startBlocksAt (silentLevel);
    settleLeft = 0;
}

void PickDetector::startBlocksAt (float level)
{
    for (auto& s : state)
    {
        s.blocks.fill (level);
        s.floor = s.loudest = level;
    }
    blockLeft = blockFrames;
    newest = 0;
}

namespace
{
// The four lanes in one vector (the compiler's generic vectors: one
// instruction per step wherever the processor has 4-wide floats).
using Lanes4 = float __attribute__ ((vector_size (16)));

inline Lanes4 load4 (const float* p)
{
    Lanes4 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store4 (float* p, Lanes4 v) { std::memcpy (p, &v, sizeof v); }

inline float levelOf (float energy) { return dbPerOctave * roughLog2 (energy + 1e-20f); }

// Whether every value is zero (of either sign), in one vector loop.
inline bool allZero (const float* values, int count)
{
    std::uint32_t any = 0;
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, values + i, sizeof bits);
        any |= bits & 0x7FFFFFFFu;
    }
    return any == 0;
}

// The loudest block of the window behind the gap.
inline float windowBlock (const std::array<float, PickDetector::ringBlocks>& blocks, int newest, int k)
{
    return blocks[static_cast<std::size_t> ((newest - (PickDetector::gapBlocks - 1) - k) & (PickDetector::ringBlocks - 1))];
}

inline float floorOf (const std::array<float, PickDetector::ringBlocks>& blocks, int newest)
{
    float loudest = silentLevel;
    for (int k = 0; k < PickDetector::windowBlocks; ++k)
        loudest = std::max (loudest, windowBlock (blocks, newest, k));
    return loudest;
}

} // namespace

// The filters and the band energies over one frame: the only recursions.
struct PickDetector::Step
{
    Lanes4 c11, c12, c1x, c21, c22, c2x, cx, cb, cl, take, keep;
    Lanes4 s1, s2, energy;

    explicit Step (const PickDetector& d)
        : c11 (load4 (d.lane.s1FromS1)), c12 (load4 (d.lane.s1FromS2)), c1x (load4 (d.lane.s1FromX)),
          c21 (load4 (d.lane.s2FromS1)), c22 (load4 (d.lane.s2FromS2)), c2x (load4 (d.lane.s2FromX)),
          cx (load4 (d.lane.fromInput)), cb (load4 (d.lane.fromBand)), cl (load4 (d.lane.fromLow)),
          take (load4 (d.lane.energyTake)), keep (load4 (d.lane.energyKeep)), s1 (load4 (d.filters.s1)),
          s2 (load4 (d.filters.s2)), energy (load4 (d.filters.energy))
    {
    }

    void operator() (float left, float right)
    {
        const Lanes4 x = { left, right, left, right };
        const Lanes4 t1 = (c11 * s1 + c12 * s2) + c1x * x;
        const Lanes4 t2 = (c21 * s1 + c22 * s2) + c2x * x;
        const Lanes4 y = cx * x + cb * (0.5f * (s1 + t1)) + cl * (0.5f * (s2 + t2));
        s1 = t1;
        s2 = t2;
        energy = energy * keep + (y * y) * take;
    }

    // A band's energy is its louder channel's, so that a click on one side
    // counts as on both.
    float bandEnergy (int b) const { return std::max (energy[2 * b], energy[2 * b + 1]); }

    void keepIn (PickDetector& d) const
    {
        store4 (d.filters.s1, s1);
        store4 (d.filters.s2, s2);
        store4 (d.filters.energy, energy);
    }
};

void PickDetector::restartIfIdle()
{
    if (settleLeft >= 0)
        return;
    state = {};
    filters = {};
    deviation.reset();
    settleLeft = settleFrames;
}

// Energies below the gate's share count as silence and cannot rise. The
// floors follow the band energies alone, so a change of the gate leaves no
// trace in them; a gate that is not a number counts as none.
float PickDetector::silenceFor (float gate)
{
    const float share = gate * gateShare, squared = share * share;
    return dbPerOctave * roughLog2 (squared > 1e-20f ? (squared < 1e4f ? squared : 1e4f) : 1e-20f);
}

// At the end of each block its loudest level joins the history, and the
// floor becomes the loudest block of the window.
void PickDetector::endBlock()
{
    blockLeft = blockFrames;
    newest = (newest + 1) & (ringBlocks - 1);
    for (int b = 0; b < bands; ++b)
    {
        auto& s = state[static_cast<std::size_t> (b)];
        const float leap = s.loudest - s.floor;
        s.roughness = leap > 0.0f && leap <= chanceLeap ? std::max (s.roughness * roughFade, leap) : s.roughness * roughFade;
        const auto& d = band[static_cast<std::size_t> (b)];
        // The roughness as it was before the gap, as the floor is: an attack
        // that climbs a few decibels a millisecond does not raise its own margin.
        s.roughnessOf[static_cast<std::size_t> (newest)] = s.roughness;
        s.margin = (d.roughShare + roughAbove) * s.roughnessOf[static_cast<std::size_t> ((newest - gapBlocks) & (ringBlocks - 1))];
        s.blocks[static_cast<std::size_t> (newest)] = s.loudest;
        s.loudest = silentLevel;
        const float loudest = floorOf (s.blocks, newest);
        s.floor = d.holdFall < 0.0f ? loudest : std::max (std::min (s.floor - d.holdFall, loudest + holdAbove), loudest);
    }
}

float PickDetector::process (float left, float right, float gate)
{
    restartIfIdle();
    // The gate rarely changes between frames: its silence level is kept.
    if (! (gate == lastGate))
    {
        lastGate = gate;
        lastSilence = silenceFor (gate);
    }
    const float silence = lastSilence;
    Step step (*this);
    step (left, right);
    step.keepIn (*this);

    const bool settling = settleLeft > 0;
    float rise = 0.0f;
    for (int b = 0; b < bands; ++b)
    {
        auto& s = state[b];
        const float level = levelOf (step.bandEnergy (b));
        if (settling)
        {
            s.blocks.fill (level);
            s.floor = s.loudest = level;
        }
        else
        {
            const float floor = std::max (s.floor, silence) + s.margin;
            rise += band[b].weight * std::max (std::max (level, silence) - floor, 0.0f);
            s.loudest = std::max (s.loudest, level);
        }
    }
    if (--blockLeft == 0)
        endBlock();

    const float deviated = deviation.process (0.5f * (left + right), gate, settling);
    if (! settling)
        return std::max (rise, deviated);
    --settleLeft;
    return 0.0f;
}

void PickDetector::process (const float* left, const float* right, int frames, float gate, float* rises)
{
    restartIfIdle();
    const float silence = silenceFor (gate);
    for (int done = 0; done < frames;)
    {
        const int n = std::min (frames - done, span);
#if QUORVEL_AVX2_COPY
        if (useAvx2)
            runAvx2 (left + done, right + done, n, gate, silence, rises + done);
        else
#endif
            runBaseline (left + done, right + done, n, gate, silence, rises + done);
        done += n;
    }
}

// The two copies of run(): the same code, compiled for the baseline and for
// AVX2, with the same bits.
void PickDetector::runBaseline (const float* left, const float* right, int n, float gate, float silence, float* rises)
{
    run (left, right, n, gate, silence, rises);
}

QUORVEL_AVX2 void PickDetector::runAvx2 (const float* left, const float* right, int n, float gate, float silence,
                                         float* rises)
{
    run (left, right, n, gate, silence, rises);
}

// One span of frames in passes, with the very arithmetic of process() for one
// frame: the filters and the energies, the levels, the rises over the floors
// block by block, and the spectrum's departure. Each pass is a plain loop.
QUORVEL_INLINE void PickDetector::run (const float* left, const float* right, int n, float gate, float silence,
                                       float* rises)
{
    if (n < 1 || n > span)
        return;
    float level[bands][span];
    // Digital silence into filters at rest leaves them at rest: every value
    // of the recursion is zero, and every level that of silence.
    if (allZero (left, n) && allZero (right, n) && allZero (filters.s1, lanes) && allZero (filters.s2, lanes)
        && allZero (filters.energy, lanes))
    {
        const float still = levelOf (0.0f);
        for (int b = 0; b < bands; ++b)
            for (int j = 0; j < n; ++j)
                level[b][j] = still;
    }
    else
    {
        Step step (*this);
        Lanes4 energies[span];
        for (int j = 0; j < n; ++j)
        {
            step (left[j], right[j]);
            energies[j] = step.energy;
        }
        step.keepIn (*this);
        for (int b = 0; b < bands; ++b)
            for (int j = 0; j < n; ++j)
                level[b][j] = levelOf (std::max (energies[j][2 * b], energies[j][2 * b + 1]));
    }

    // While settling the floors follow the levels and nothing rises; then,
    // from block end to block end, each band's rise over its floor.
    const int settling = std::min (n, std::max (settleLeft, 0));
    float bandRise[span];
    for (int j = 0; j < n; ++j)
        bandRise[j] = 0.0f;
    for (int j = 0; j < n;)
    {
        const int end = std::min (n, j + blockLeft);
        for (; j < end && j < settling; ++j)
            for (int b = 0; b < bands; ++b)
            {
                state[b].blocks.fill (level[b][j]);
                state[b].floor = state[b].loudest = level[b][j];
            }
        for (int b = 0; b < bands; ++b)
        {
            auto& s = state[b];
            const float floor = std::max (s.floor, silence) + s.margin, weight = band[b].weight;
            const float* in = level[b];
            for (int k = j; k < end; ++k)
                bandRise[k] += weight * std::max (std::max (in[k], silence) - floor, 0.0f);
            // The loudest in four running parts, which the compiler keeps in
            // one vector register.
            float parts[4] = { s.loudest, s.loudest, s.loudest, s.loudest };
            int k = j;
            for (; k + 4 <= end; k += 4)
                for (int p = 0; p < 4; ++p)
                    parts[p] = std::max (parts[p], in[k + p]);
            for (; k < end; ++k)
                parts[0] = std::max (parts[0], in[k]);
            s.loudest = std::max (std::max (parts[0], parts[1]), std::max (parts[2], parts[3]));
        }
        blockLeft -= end - j;
        j = end;
        if (blockLeft == 0)
            endBlock();
    }

    float mono[span], deviated[span];
    for (int j = 0; j < n; ++j)
        mono[j] = 0.5f * (left[j] + right[j]);
    deviation.process (mono, n, gate, settling, deviated);
    for (int j = 0; j < n; ++j)
        rises[j] = j < settling ? 0.0f : std::max (bandRise[j], deviated[j]);
    settleLeft -= settling;
}



} // namespace quorvel

namespace quorvel
{
namespace
{
constexpr double frameSeconds = 0.0107 * 1.41; // the frame: the largest power of two up to this
constexpr double analysisRate = 96000.0; // above this the signal is averaged down first
constexpr float deviationWeight = 1.2f; // decibels of rise per decibel of deviation over its mean
constexpr float meanRises = 0.5f, meanFalls = 1.0f / 16.0f; // the mean's step towards a frame above it, below it
constexpr float settleShare = 0.5f; // how fast the mean follows while settling
constexpr float floorShare = 0.1f; // the deviation of a signal near the gate is the floor of the ratio
// The two frames' mean counts this much more than one frame's rise: a new
// note departing by 5.4 dB or more in two frames running is as sure as one
// departing by 7 dB in one.
constexpr float heldWeight = 1.3f;

// The departure speaks as it is from `fullFrom` decibels up; below that its
// rises are pulled down, `damping` decibels per decibel. A ringing note
// departs from its forecast by some 4 dB now and then (beating, vibrato, the
// room), which a high sensitivity must not take for a pick; the bands, which
// ride on the ringing note's peaks, are left to find the soft picks there.
inline float damped (float deviation)
{
    constexpr float fullFrom = 7.0f, damping = 2.0f;
    return deviation >= fullFrom ? deviation : std::max (fullFrom - (fullFrom - deviation) * damping, 0.0f);
}
} // namespace

float SpectralDeviation::reportedRise (float latest, float before, float scale)
{
    return std::max (damped (latest), scale * damped (heldWeight * (0.5f * (latest + before))));
}

void SpectralDeviation::prepare (double sampleRate)
{
    const double rate = sampleRate > 1.0 ? sampleRate : 1.0;
    decimation = 1;
    while (rate / decimation > analysisRate && decimation < 64)
        decimation *= 2;
    averaging = 1.0f / static_cast<float> (decimation);
    const double frame = rate / decimation * frameSeconds;
    size = 16;
    while (size * 2 <= maxSize && size * 2 <= frame)
        size *= 2;
    hop = size / 4;
    const int m = size / 2; // the complex transform's size
    int bits = 0;
    while ((1 << bits) < m)
        ++bits;
    for (int i = 0; i < size; ++i)
        window[static_cast<std::size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
    for (int i = 0; i < m; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed[static_cast<std::size_t> (i)] = static_cast<unsigned short> (r);
    }
    for (int h = 1; h < m; h *= 2)
        for (int j = 0; j < h; ++j)
        {
            twiddleRe[static_cast<std::size_t> (h + j)] = static_cast<float> (std::cos (pi * j / h));
            twiddleIm[static_cast<std::size_t> (h + j)] = static_cast<float> (-std::sin (pi * j / h));
        }
    for (int k = 0; k < m; ++k)
    {
        unfoldRe[static_cast<std::size_t> (k)] = static_cast<float> (std::cos (2.0 * pi * k / size));
        unfoldIm[static_cast<std::size_t> (k)] = static_cast<float> (-std::sin (2.0 * pi * k / size));
    }
    reset();
}

void SpectralDeviation::reset()
{
    recent.fill (0.0f);
    magnitude.fill (0.0f);
    p1re.fill (0.0f);
    p1im.fill (0.0f);
    p2re.fill (0.0f);
    p2im.fill (0.0f);
    gathered = 0;
    stillSamples = maxSize;
    stillFrames = 0;
    hopLeft = hop;
    gather = mean = latest = rise = 0.0f;
}

namespace
{
bool isSilent (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7FFFFFFFu) == 0; // zero of either sign
}
} // namespace

// The frame's newest samples that are digital silence, counted as they come
// in: the frame is silent when they fill it, found without reading it again.
void SpectralDeviation::countStill (const float* x, int count)
{
    int still = 0;
    while (still < count && isSilent (x[count - 1 - still]))
        ++still;
    stillSamples = still < count ? still : std::min (stillSamples + count, maxSize);
}

float SpectralDeviation::process (float x, float gate, bool settling)
{
    gather += x;
    if (++gathered < decimation)
        return settling ? 0.0f : rise;
    const float sample = gather * averaging; // decimation is a power of two: the same as dividing
    recent[static_cast<std::size_t> (size - hopLeft)] = sample;
    countStill (&sample, 1);
    gather = 0.0f;
    gathered = 0;
    if (--hopLeft <= 0)
    {
        hopLeft = hop;
        analyse (gate, settling);
    }
    return settling ? 0.0f : rise;
}

void SpectralDeviation::process (const float* x, int frames, float gate, int settling, float* rises)
{
    if (decimation > 1)
    {
        for (int j = 0; j < frames; ++j)
            rises[j] = process (x[j], gate, j < settling);
        return;
    }
    // A hop's samples are copied in a run; the rise changes only in the frame
    // that completes a hop.
    for (int j = 0; j < frames;)
    {
        const int run = std::min (frames - j, hopLeft);
        std::memcpy (recent.data() + (size - hopLeft), x + j, sizeof (float) * static_cast<std::size_t> (run));
        countStill (x + j, run);
        hopLeft -= run;
        const int last = j + run - 1;
        for (int k = j; k < last; ++k)
            rises[k] = k < settling ? 0.0f : rise;
        if (hopLeft == 0)
        {
            hopLeft = hop;
            analyse (gate, last < settling);
        }
        rises[last] = last < settling ? 0.0f : rise;
        j += run;
    }
}

namespace
{
// Lanes picked from two vectors: the even ones and the odd ones of their
// eight, in order.
inline Lanes4 evenLanes (Lanes4 a, Lanes4 b) { return __builtin_shufflevector (a, b, 0, 2, 4, 6); }
inline Lanes4 oddLanes (Lanes4 a, Lanes4 b) { return __builtin_shufflevector (a, b, 1, 3, 5, 7); }

// Four vectors as the rows of a 4 x 4 matrix, transposed: lane k of row q
// becomes lane q of row k.
inline void transpose (Lanes4 (&rows)[4])
{
    const Lanes4 t0 = __builtin_shufflevector (rows[0], rows[1], 0, 4, 1, 5);
    const Lanes4 t1 = __builtin_shufflevector (rows[0], rows[1], 2, 6, 3, 7);
    const Lanes4 t2 = __builtin_shufflevector (rows[2], rows[3], 0, 4, 1, 5);
    const Lanes4 t3 = __builtin_shufflevector (rows[2], rows[3], 2, 6, 3, 7);
    rows[0] = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
    rows[1] = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
    rows[2] = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
    rows[3] = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
}

// Butterflies of a stage, one per lane: b turned by the twiddle c, then
// a + b and a - b.
template <typename Value> QUORVEL_INLINE void butterfly (Value& ar, Value& ai, Value& br, Value& bi, Value cr, Value ci)
{
    const Value tr = br * cr - bi * ci, ti = br * ci + bi * cr;
    br = ar - tr;
    bi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// One span of a transform stage: a and b are the span's two halves, w their
// twiddles, h long. Plain loops over arrays that do not overlap, which the
// compiler turns into vector code as wide as the copy's instructions allow.
QUORVEL_INLINE void butterflies (float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                                 const float* __restrict wr, const float* __restrict wi, int h)
{
    for (int j = 0; j < h; ++j)
        butterfly (ar[j], ai[j], br[j], bi[j], wr[j], wi[j]);
}

// The same for the spans of 16, whose quarters are one vector of 4 each.
QUORVEL_INLINE void butterflyPairsOf4 (float* re, float* im, const float* w1r, const float* w1i, const float* w2r,
                                       const float* w2i)
{
    Lanes4 ar = load4 (re), ai = load4 (im), br = load4 (re + 4), bi = load4 (im + 4);
    Lanes4 cr = load4 (re + 8), ci = load4 (im + 8), dr = load4 (re + 12), di = load4 (im + 12);
    const Lanes4 wr = load4 (w1r), wi = load4 (w1i);
    butterfly (ar, ai, br, bi, wr, wi);
    butterfly (cr, ci, dr, di, wr, wi);
    butterfly (ar, ai, cr, ci, load4 (w2r), load4 (w2i));
    butterfly (br, bi, dr, di, load4 (w2r + 4), load4 (w2i + 4));
    store4 (re, ar);
    store4 (im, ai);
    store4 (re + 4, br);
    store4 (im + 4, bi);
    store4 (re + 8, cr);
    store4 (im + 8, ci);
    store4 (re + 12, dr);
    store4 (im + 12, di);
}

// Two stages over one span of 4h at once, held in registers between them:
// the stage of span 2h on both halves (twiddles w1, h of them), then the one
// of span 4h (twiddles w2, 2h of them). The very arithmetic of two passes.
QUORVEL_INLINE void butterflyPairs (float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                                    float* __restrict cr, float* __restrict ci, float* __restrict dr, float* __restrict di,
                                    const float* __restrict w1r, const float* __restrict w1i, const float* __restrict w2r,
                                    const float* __restrict w2i, int h)
{
    for (int j = 0; j < h; ++j)
    {
        float aRe = ar[j], aIm = ai[j], bRe = br[j], bIm = bi[j], cRe = cr[j], cIm = ci[j], dRe = dr[j], dIm = di[j];
        butterfly (aRe, aIm, bRe, bIm, w1r[j], w1i[j]);
        butterfly (cRe, cIm, dRe, dIm, w1r[j], w1i[j]);
        butterfly (aRe, aIm, cRe, cIm, w2r[j], w2i[j]);
        butterfly (bRe, bIm, dRe, dIm, w2r[h + j], w2i[h + j]);
        ar[j] = aRe;
        ai[j] = aIm;
        br[j] = bRe;
        bi[j] = bIm;
        cr[j] = cRe;
        ci[j] = cIm;
        dr[j] = dRe;
        di[j] = dIm;
    }
}
} // namespace

QUORVEL_INLINE void SpectralDeviation::transform()
{
    const int m = size / 2, quarter = m / 4;
    // The first two stages at once, their twiddles 1 and -i, each group of
    // four taking its inputs from their bit-reversed places: group g those at
    // r, r + 2 quarter, r + quarter and r + 3 quarter, r being g's index
    // reversed. The frame's even samples are the real part of the half-size
    // transform's input, its odd ones the imaginary part, each windowed as it
    // is taken. Four groups whose r follow each other take their inputs side
    // by side and run as one, lane by lane; each lane's four outputs are then
    // turned into a row of its own (group g's place, 4 g, is 4 r reversed).
    if (quarter >= 4)
        for (int r = 0; r < quarter; r += 4)
        {
            Lanes4 re[4], im[4]; // the inputs at r + t quarter, t = 0 .. 3
            for (int t = 0; t < 4; ++t)
            {
                const auto at = static_cast<std::size_t> (2 * (r + t * quarter));
                const Lanes4 low = load4 (recent.data() + at) * load4 (window.data() + at);
                const Lanes4 high = load4 (recent.data() + at + 4) * load4 (window.data() + at + 4);
                re[t] = evenLanes (low, high);
                im[t] = oddLanes (low, high);
            }
            const Lanes4 ar = re[0] + re[2], ai = im[0] + im[2], br = re[0] - re[2], bi = im[0] - im[2];
            const Lanes4 cr = re[1] + re[3], ci = im[1] + im[3], dr = re[1] - re[3], di = im[1] - im[3];
            Lanes4 outRe[4] = { ar + cr, br + di, ar - cr, br - di }; // b + (-i) d, b - (-i) d
            Lanes4 outIm[4] = { ai + ci, bi - dr, ai - ci, bi + dr };
            transpose (outRe);
            transpose (outIm);
            for (int k = 0; k < 4; ++k)
            {
                const auto to = 4 * static_cast<std::size_t> (reversed[static_cast<std::size_t> (4 * (r + k))]);
                store4 (zr.data() + to, outRe[k]);
                store4 (zi.data() + to, outIm[k]);
            }
        }
    else // the smallest frame: the same, group by group
        for (int i = 0; i < m; i += 4)
        {
            float re[4], im[4];
            for (int q = 0; q < 4; ++q)
            {
                const auto from = 2 * static_cast<std::size_t> (reversed[static_cast<std::size_t> (i + q)]);
                re[q] = recent[from] * window[from];
                im[q] = recent[from + 1] * window[from + 1];
            }
            const float ar = re[0] + re[1], ai = im[0] + im[1], br = re[0] - re[1], bi = im[0] - im[1];
            const float cr = re[2] + re[3], ci = im[2] + im[3], dr = re[2] - re[3], di = im[2] - im[3];
            const float outRe[4] = { ar + cr, br + di, ar - cr, br - di };
            const float outIm[4] = { ai + ci, bi - dr, ai - ci, bi + dr };
            for (int q = 0; q < 4; ++q)
            {
                zr[static_cast<std::size_t> (i + q)] = outRe[q];
                zi[static_cast<std::size_t> (i + q)] = outIm[q];
            }
        }
    // The frame slides on by a hop.
    std::memmove (recent.data(), recent.data() + hop, sizeof (float) * static_cast<std::size_t> (size - hop));

    // The other stages, two at a time while two are left; each butterfly's
    // twiddles lie side by side.
    float* const re = zr.data();
    float* const im = zi.data();
    const float* const wr = twiddleRe.data();
    const float* const wi = twiddleIm.data();
    int h = 4;
    if (4 * h <= m)
    {
        for (int i = 0; i < m; i += 16)
            butterflyPairsOf4 (re + i, im + i, wr + 4, wi + 4, wr + 8, wi + 8);
        h = 16;
    }
    for (; 4 * h <= m; h *= 4)
        for (int i = 0; i < m; i += 4 * h)
            butterflyPairs (re + i, im + i, re + i + h, im + i + h, re + i + 2 * h, im + i + 2 * h, re + i + 3 * h,
                            im + i + 3 * h, wr + h, wi + h, wr + 2 * h, wi + 2 * h, h);
    if (h < m)
        for (int i = 0; i < m; i += 2 * h)
            butterflies (re + i, im + i, re + i + h, im + i + h, wr + h, wi + h, h);

    // The first bin repeated past the last, for the unfolding.
    zr[static_cast<std::size_t> (m)] = zr[0];
    zi[static_cast<std::size_t> (m)] = zi[0];
}

void SpectralDeviation::analyse (float gate, bool settling)
{
    // A frame of digital silence after two of them finds every bin as the
    // frame before left it (no magnitude, the phase at 0) and departs by
    // nothing: the sum is zero without the transform.
    const bool silent = stillSamples >= size;
    stillFrames = silent ? std::min (stillFrames + 1, 3) : 0;
    if (stillFrames == 3)
    {
        finish (0.0f, gate, settling);
        return;
    }
    finish (departureSum(), gate, settling);
}

// The frame's transform, and the sum of its bins' departures from their
// forecasts.
QUORVEL_INLINE float SpectralDeviation::departures()
{
    transform();

    // Each bin of the real frame, unfolded from the half-size transform (the
    // even samples' spectrum plus the odd samples' turned by the bin's
    // twiddle) in the pass that analyses it, so no bin is stored and read
    // again. Then against its forecast: the last magnitude, turned on by the
    // phase step between the two frames before. The bin at 0 Hz has no phase
    // to follow and is left out of the sum.
    const int m = size / 2;
    for (int k = 0; k < m; ++k)
    {
        const auto n = static_cast<std::size_t> (k), mirror = static_cast<std::size_t> (m - k);
        const float er = 0.5f * (zr[n] + zr[mirror]), ei = 0.5f * (zi[n] - zi[mirror]);
        const float orr = 0.5f * (zi[n] + zi[mirror]), oi = -0.5f * (zr[n] - zr[mirror]);
        const float re = er + unfoldRe[n] * orr - unfoldIm[n] * oi;
        const float im = ei + unfoldRe[n] * oi + unfoldIm[n] * orr;
        const float mag = std::sqrt (re * re + im * im);
        const float a = p1re[n], b = p1im[n], c = p2re[n], d = p2im[n];
        const float sr = a * a - b * b, si = 2.0f * a * b; // twice the last phase
        const float fr = magnitude[n] * (sr * c + si * d), fi = magnitude[n] * (si * c - sr * d); // less the one before
        departure[n] = std::sqrt ((re - fr) * (re - fr) + (im - fi) * (im - fi));
        p2re[n] = a;
        p2im[n] = b;
        const bool phased = mag > 1e-20f;
        const float inverse = 1.0f / std::max (mag, 1e-20f);
        const float ur = re * inverse, ui = im * inverse;
        p1re[n] = phased ? ur : 1.0f;
        p1im[n] = phased ? ui : 0.0f;
        magnitude[n] = mag;
    }
    departure[0] = 0.0f;
    // Summed in eight running parts, an order the compiler may keep in
    // vector registers.
    float parts[8] {};
    for (int k = 0; k < m; k += 8)
        for (int j = 0; j < 8; ++j)
            parts[j] += departure[static_cast<std::size_t> (k + j)];
    return ((parts[0] + parts[4]) + (parts[1] + parts[5])) + ((parts[2] + parts[6]) + (parts[3] + parts[7]));
}

// The copy of the spectral part the processor runs: the two are the same code,
// compiled for the baseline and for AVX2, and give the same bits.
float SpectralDeviation::departureSum()
{
#if QUORVEL_AVX2_COPY
    if (useAvx2)
        return departuresAvx2();
#endif
    return departuresBaseline();
}

float SpectralDeviation::departuresBaseline() { return departures(); }

QUORVEL_AVX2 float SpectralDeviation::departuresAvx2() { return departures(); }

void SpectralDeviation::finish (float sum, float gate, bool settling)
{
    // A sine of amplitude A gives a bin of A x size / 4: the floor is the
    // deviation of a signal somewhat under the gate, so hiss cannot rise. A
    // gate that is not a number counts as none.
    const float safeGate = gate > 0.0f ? (gate < 100.0f ? gate : 100.0f) : 0.0f;
    const float floor = floorShare * safeGate * static_cast<float> (size) + 1e-12f;
    const float ratio = (sum + floor) / (mean + floor);
    // Over the mean, the rise starts at 3.6 dB (roughLog2 is one over log2)
    // and grows by 3.6 dB per doubling.
    const float now = ratio > 1.0f ? deviationWeight * dbPerOctave * roughLog2 (ratio) : 0.0f;
    rise = reportedRise (now, latest, heldScale);
    latest = settling ? 0.0f : now; // a settling frame's rise is not the start of one that is sustained
    if (! std::isfinite (sum))
        sum = mean;
    mean += (sum - mean) * (settling ? settleShare : (sum > mean ? meanRises : meanFalls));
}

} // namespace quorvel
