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
    reset();
}

void PickDetector::reset()
{
    // As after a long silence, so a note that starts now is a rise.
    state = {};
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

    if (settleLeft > 0)
    {
        --settleLeft;
        return 0.0f;
    }
    return rise;
}

float PickDetector::riseNeeded (float sensitivity)
{
    const float s = sensitivity > 0.0f ? (sensitivity < 1.0f ? sensitivity : 1.0f) : 0.0f; // NaN counts as 0
    return 14.0f - 10.77f * s; // 14 dB at 0, 7 dB at the default 0.65, 3.2 dB at 1
}

} // namespace quorvel
