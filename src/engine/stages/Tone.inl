// The tone stage's hot code; included by Engine.cpp only.
#pragma once

#include "Tone.h"
#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"

#include <algorithm>
#include <cmath>

namespace quorvel::stages
{

inline void Tone::reset (double rate)
{
    sampleRate = rate;
    smoothCoefficient = arithmetic::onePole (rate, 0.008);
    cutoffCeiling = static_cast<float> (rate * 0.38);
    filterCeiling = static_cast<float> (rate * 0.4);
    smoothX = 0.6f;
    smoothY = 0.4f;
    ringPhase = 0.0;
    holdCountdown = 0;
    // The caches hold no state of the sound, but a new preparation may change
    // what their keys mean, so they start empty.
    mainFilter = formant1 = formant2 = FilterCoefficients {};
    cutoffBaseX = holdPeriodY = -1.0f;
}

inline float Tone::smoothed (float s, float target, float k) { return s + (target - s) * k; }

// Once a frame leaves both smoothed values with their bits unchanged, every
// later frame of the run does too (the same step of the same values under the
// same settings), so the rest is a copy.
QUORVEL_INLINE void Tone::smoothing (int frames, const Controls& c, Chunk& run)
{
    using namespace arithmetic;
    const float k = smoothCoefficient;
    const float tx = clampTo (c.x, 0.0f, 1.0f), ty = clampTo (c.y, 0.0f, 1.0f);
    float sx = smoothX, sy = smoothY;
    int j = 0;
    while (j < frames)
    {
        const float nx = smoothed (sx, tx, k), ny = smoothed (sy, ty, k);
        const bool settled = sameBits (nx, sx) && sameBits (ny, sy);
        sx = nx;
        sy = ny;
        run.sx[j] = sx;
        run.sy[j] = sy;
        ++j;
        if (settled)
            break;
    }
    for (; j < frames; ++j)
    {
        run.sx[j] = sx;
        run.sy[j] = sy;
    }
    smoothX = sx;
    smoothY = sy;
}

inline float Tone::sweepOctaves (float sy, float env, float sweep) { return env * sweep * (1.0f + 3.0f * sy); }

inline float Tone::cutoffFor (float sx, float octaves)
{
    if (sx != cutoffBaseX)
    {
        cutoffBaseX = sx;
        cutoffBase = 80.0f * std::pow (150.0f, sx);
    }
    const float cutoff = cutoffBase * (octaves == 0.0f ? 1.0f : std::exp2 (octaves));
    return arithmetic::atLeast (arithmetic::atMost (cutoff, cutoffCeiling), 50.0f);
}

inline double Tone::ringIncrement (float sx, float sy, float env, double sampleRate)
{
    const float ringHz = 50.0f + 1600.0f * (sx * sx) + 1800.0f * env * sy;
    return static_cast<double> (ringHz) / sampleRate;
}

inline double Tone::nextRingPhase (double from, double increment)
{
    const double phase = from + increment;
    // The carrier moves less than a cycle per frame: its wrap is a subtraction,
    // exact, with the very value phase - floor (phase) gives.
    if (phase > 0.0 && phase < 1.0)
        return phase;
    if (phase >= 1.0 && phase < 2.0)
        return phase - 1.0;
    return phase - std::floor (phase);
}

inline int Tone::holdStep (float sy)
{
    const int old = holdCountdown;
    if (sy != holdPeriodY)
    {
        holdPeriodY = sy;
        holdPeriod = std::max (static_cast<int> (sampleRate / static_cast<double> (18000.0f - 16500.0f * sy)), 1);
    }
    holdCountdown = (old > 0 ? old : holdPeriod) - 1;
    return old;
}

// The ring phase and the sample-and-hold clock, then the ring carrier.
QUORVEL_INLINE void Tone::clocks (int frames, const Controls& c, Chunk& run)
{
    // The pure parts first, as vector loops: the sweep in octaves (Talking
    // Knuckle has no main filter) and the carrier's phase steps, each kept in
    // the array its running result then takes the place of.
    const bool mainFilterCutoffs = c.sound != Choices::talkingKnuckle;
    const float sweep = c.sweep;
    const double frameRate = sampleRate;
    if (mainFilterCutoffs)
        for (int j = 0; j < frames; ++j)
            run.cutoff[j] = sweepOctaves (run.sy[j], run.env[j], sweep);
    for (int j = 0; j < frames; ++j)
        run.ringPhase[j] = ringIncrement (run.sx[j], run.sy[j], run.env[j], frameRate);

    // Then the running values: the cutoffs (the sweep's exp2f of one frame
    // need not wait for another's), the ring phase and the hold clock.
    // The same pad and sweep as the frame before give its cutoff again.
    if (mainFilterCutoffs)
    {
        float lastOctaves = 0.0f;
        for (int j = 0; j < frames; ++j)
        {
            const float octaves = run.cutoff[j];
            if (j > 0 && run.sx[j] == run.sx[j - 1] && octaves == lastOctaves)
                run.cutoff[j] = run.cutoff[j - 1];
            else
                run.cutoff[j] = cutoffFor (run.sx[j], octaves);
            lastOctaves = octaves;
        }
    }
    double phase = ringPhase;
    for (int j = 0; j < frames; ++j)
    {
        phase = nextRingPhase (phase, run.ringPhase[j]);
        run.ringPhase[j] = phase;
        run.holdOld[j] = holdStep (run.sy[j]);
    }
    ringPhase = phase;
    if (c.sound == Choices::ringZap)
        for (int j = 0; j < frames; ++j)
            run.ring[j] = static_cast<float> (std::sin (2.0 * arithmetic::piD * run.ringPhase[j]));
}

inline void Tone::updateCoefficients (FilterCoefficients& fc, float cutoff, float resonance) const
{
    using namespace arithmetic;
    const float fLimited = atLeast (atMost (cutoff, filterCeiling), 40.0f);
    const float r = clampTo (resonance, 0.0f, 0.95f);
    if (fLimited == fc.cutoff && r == fc.resonance)
        return;
    fc.cutoff = fLimited;
    fc.resonance = r;
    fc.g = std::tan (static_cast<double> (fLimited) * piD / sampleRate);
    fc.k = 2.0 - 1.9 * static_cast<double> (r);
    fc.a1 = 1.0 / (1.0 + fc.g * (fc.g + fc.k));
}

// The tangents, each reused while its cutoff repeats exactly.
QUORVEL_INLINE void Tone::coefficients (int frames, const Controls& c, Chunk& run)
{
    if (c.sound == Choices::talkingKnuckle)
    {
        for (int j = 0; j < frames; ++j)
        {
            const float sx = run.sx[j], sy = run.sy[j], env = run.env[j];
            // The same pad and envelope as the frame before: the same cutoffs.
            // The two formants move with the pad's X against each other.
            if (j == 0 || sx != run.sx[j - 1] || sy != run.sy[j - 1] || env != run.env[j - 1])
            {
                updateCoefficients (formant1, 250.0f + 900.0f * sx + 600.0f * env * sy, c.resonance);
                updateCoefficients (formant2, 850.0f + 2100.0f * (1.0f - sx) + 500.0f * env, c.resonance);
            }
            run.g[0][j] = formant1.g;
            run.a1[0][j] = formant1.a1;
            run.g[1][j] = formant2.g;
            run.a1[1][j] = formant2.a1;
        }
        return;
    }
    // A cutoff that repeats the frame before's finds the coefficients made
    // for it already: the update is skipped, not only its tangent.
    for (int j = 0; j < frames; ++j)
    {
        if (j == 0 || run.cutoff[j] != run.cutoff[j - 1])
            updateCoefficients (mainFilter, run.cutoff[j], c.resonance);
        run.g[0][j] = mainFilter.g;
        run.a1[0][j] = mainFilter.a1;
    }
}

} // namespace quorvel::stages
