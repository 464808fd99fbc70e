#include "PickDetector.h"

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
struct BandDesign
{
    double hz, nyquistShare, q, energySeconds, weight;
    bool highPass;
};
constexpr BandDesign design[PickDetector::bands] = {
    { 3500.0, 0.6, 0.7, 0.0015, 1.0, false },
    { 9000.0, 0.8, 0.7, 0.001, 3.0, true },
};

constexpr double blockSeconds = 0.001; // the floors' history is kept per block of this length
constexpr double settleSeconds = 0.02; // floors settle this long when the detector was idle
// Band energies below (gate x this)^2 are silence. The gate is set against
// the whole signal's level, while the top band of a soft pick under a ringing
// note may rise 20 dB and more from far below it, so the share is small.
constexpr float gateShare = 0.1f;
constexpr float silentLevel = -200.0f; // decibels: the level of a band after a reset

// log2 to about 0.01: plenty for a detection function, and it costs a few
// instructions instead of a library call per band.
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

void PickDetector::prepare (double sampleRate)
{
    const double rate = sampleRate > 1.0 ? sampleRate : 1.0;
    const double nyquist = rate * 0.5;
    for (int b = 0; b < bands; ++b)
    {
        const auto& d = design[b];
        const double hz = std::min (d.hz, d.nyquistShare * nyquist);
        auto& k = band[b];
        k.g = static_cast<float> (std::tan (pi * hz / rate));
        k.k = static_cast<float> (1.0 / d.q);
        k.a1 = 1.0f / (1.0f + k.g * (k.g + k.k));
        k.a2 = k.g * k.a1;
        k.a3 = k.g * k.a2;
        k.highPass = d.highPass;
        k.energyCoefficient = onePole (rate, d.energySeconds);
        k.weight = static_cast<float> (d.weight);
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

float PickDetector::process (float left, float right, float gate)
{
    if (settleLeft < 0)
    {
        state = {};
        deviation.reset();
        settleLeft = settleFrames;
    }
    const float input[2] = { left, right };
    // Energies below the gate's share count as silence and cannot rise. The
    // floors follow the band energies alone, so a change of the gate leaves
    // no trace in them; a gate that is not a number counts as none.
    const float share = gate * gateShare, squared = share * share;
    const float silence = dbPerOctave * roughLog2 (squared > 1e-20f ? (squared < 1e4f ? squared : 1e4f) : 1e-20f);

    float rise = 0.0f;
    for (int b = 0; b < bands; ++b)
    {
        const auto& k = band[b];
        auto& s = state[b];
        float power = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            // Topology-preserving state-variable filter: stable and accurate
            // up to the Nyquist frequency at every rate.
            const float x = input[ch];
            const float v3 = x - s.s2[ch];
            const float v1 = k.a1 * s.s1[ch] + k.a2 * v3;
            const float v2 = s.s2[ch] + k.a2 * s.s1[ch] + k.a3 * v3;
            s.s1[ch] = 2.0f * v1 - s.s1[ch];
            s.s2[ch] = 2.0f * v2 - s.s2[ch];
            const float y = k.highPass ? x - k.k * v1 - v2 : k.k * v1;
            power = std::max (power, y * y);
        }
        s.energy += (power - s.energy) * k.energyCoefficient;
        const float level = dbPerOctave * roughLog2 (s.energy + 1e-20f);
        if (settleLeft > 0)
        {
            s.blocks.fill (level);
            s.floor = s.loudest = level;
        }
        else
        {
            rise += k.weight * std::max (std::max (level, silence) - std::max (s.floor, silence), 0.0f);
            s.loudest = std::max (s.loudest, level);
        }
    }

    // At the end of each block its loudest level joins the history, and the
    // floor becomes the loudest block of the window.
    if (--blockLeft == 0)
    {
        blockLeft = blockFrames;
        newest = (newest + 1) & (ringBlocks - 1);
        for (auto& s : state)
        {
            s.blocks[static_cast<std::size_t> (newest)] = s.loudest;
            s.loudest = silentLevel;
            float floor = silentLevel;
            for (int j = 0; j < windowBlocks; ++j)
                floor = std::max (
                    floor, s.blocks[static_cast<std::size_t> ((newest - (gapBlocks - 1) - j) & (ringBlocks - 1))]);
            s.floor = floor;
        }
    }

    const float deviated = deviation.process (0.5f * (left + right), gate, settleLeft > 0);
    if (settleLeft > 0)
    {
        --settleLeft;
        return 0.0f;
    }
    return std::max (rise, deviated);
}

float PickDetector::riseNeeded (float sensitivity)
{
    const float s = sensitivity > 0.0f ? (sensitivity < 1.0f ? sensitivity : 1.0f) : 0.0f; // NaN counts as 0
    return 14.0f - 10.77f * s; // 14 dB at 0, 7 dB at the default 0.65, 3.2 dB at 1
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
} // namespace

void SpectralDeviation::prepare (double sampleRate)
{
    const double rate = sampleRate > 1.0 ? sampleRate : 1.0;
    decimation = 1;
    while (rate / decimation > analysisRate && decimation < 64)
        decimation *= 2;
    const double frame = rate / decimation * frameSeconds;
    size = 16;
    bits = 4;
    while (size * 2 <= maxSize && size * 2 <= frame)
    {
        size *= 2;
        ++bits;
    }
    hop = size / 4;
    for (int i = 0; i < size; ++i)
    {
        window[static_cast<std::size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed[static_cast<std::size_t> (i)] = static_cast<unsigned short> (r);
    }
    for (int k = 0; k < size / 2; ++k)
    {
        cosine[static_cast<std::size_t> (k)] = static_cast<float> (std::cos (2.0 * pi * k / size));
        sine[static_cast<std::size_t> (k)] = static_cast<float> (std::sin (2.0 * pi * k / size));
    }
    reset();
}

void SpectralDeviation::reset()
{
    ring.fill (0.0f);
    magnitude.fill (0.0f);
    p1re.fill (0.0f);
    p1im.fill (0.0f);
    p2re.fill (0.0f);
    p2im.fill (0.0f);
    at = gathered = 0;
    hopLeft = hop;
    gather = mean = rise = 0.0f;
}

float SpectralDeviation::process (float x, float gate, bool settling)
{
    gather += x;
    if (++gathered < decimation)
        return settling ? 0.0f : rise;
    ring[static_cast<std::size_t> (at)] = gather / static_cast<float> (decimation);
    gather = 0.0f;
    gathered = 0;
    at = (at + 1) & (size - 1);
    if (--hopLeft <= 0)
    {
        hopLeft = hop;
        analyse (gate, settling);
    }
    return settling ? 0.0f : rise;
}

void SpectralDeviation::analyse (float gate, bool settling)
{
    // The windowed frame, oldest sample first, in bit-reversed order, then an
    // in-place radix-2 transform.
    for (int i = 0; i < size; ++i)
    {
        const auto r = reversed[static_cast<std::size_t> (i)];
        re[r] = ring[static_cast<std::size_t> ((at + i) & (size - 1))] * window[static_cast<std::size_t> (i)];
        im[r] = 0.0f;
    }
    for (int half = 1, step = size / 2; half < size; half *= 2, step /= 2)
        for (int i = 0; i < size; i += 2 * half)
            for (int j = 0; j < half; ++j)
            {
                const float wr = cosine[static_cast<std::size_t> (j * step)], wi = -sine[static_cast<std::size_t> (j * step)];
                const auto a = static_cast<std::size_t> (i + j), b = a + static_cast<std::size_t> (half);
                const float tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }

    // Each bin against its forecast: the last magnitude, turned on by the
    // phase step between the two frames before.
    float sum = 0.0f;
    for (int k = 1; k < size / 2; ++k)
    {
        const auto n = static_cast<std::size_t> (k);
        const float m = std::sqrt (re[n] * re[n] + im[n] * im[n]);
        const float a = p1re[n], b = p1im[n], c = p2re[n], d = p2im[n];
        const float sr = a * a - b * b, si = 2.0f * a * b; // twice the last phase
        const float fr = magnitude[n] * (sr * c + si * d), fi = magnitude[n] * (si * c - sr * d); // less the one before
        sum += std::sqrt ((re[n] - fr) * (re[n] - fr) + (im[n] - fi) * (im[n] - fi));
        p2re[n] = a;
        p2im[n] = b;
        p1re[n] = m > 1e-20f ? re[n] / m : 1.0f;
        p1im[n] = m > 1e-20f ? im[n] / m : 0.0f;
        magnitude[n] = m;
    }

    // A sine of amplitude A gives a bin of A x size / 4: the floor is the
    // deviation of a signal somewhat under the gate, so hiss cannot rise. A
    // gate that is not a number counts as none.
    const float safeGate = gate > 0.0f ? (gate < 100.0f ? gate : 100.0f) : 0.0f;
    const float floor = floorShare * safeGate * static_cast<float> (size) + 1e-12f;
    const float ratio = (sum + floor) / (mean + floor);
    rise = ratio > 1.0f ? deviationWeight * dbPerOctave * roughLog2 (ratio) : 0.0f;
    if (! std::isfinite (sum))
        sum = mean;
    mean += (sum - mean) * (settling ? settleShare : (sum > mean ? meanRises : meanFalls));
}

} // namespace quorvel
