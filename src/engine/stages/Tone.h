// Tone: the pad's smoothing, the filter sweep, Ring Zap's carrier, Broken
// Circuit's sample-and-hold clock and the filters' coefficients, each kept
// while its inputs repeat exactly.
#pragma once

#include "Chunk.h"
#include "Controls.h"

namespace quorvel::stages
{

struct Tone
{
    // Coefficients of one filter stage, kept while its cutoff and resonance
    // repeat exactly (they do whenever the pad and the envelope are at rest).
    struct FilterCoefficients
    {
        float cutoff = -1.0f;
        float resonance = -1.0f;
        double g = 0.0, a1 = 0.0, k = 2.0;
    };

    double sampleRate = 48000.0;
    float smoothCoefficient = 0.0f;
    float cutoffCeiling = 0.0f, filterCeiling = 0.0f;
    float smoothX = 0.6f, smoothY = 0.4f;
    double ringPhase = 0.0;
    int holdCountdown = 0;
    FilterCoefficients mainFilter, formant1, formant2;
    float cutoffBaseX = -1.0f; // smoothX for which cutoffBase holds
    float cutoffBase = 0.0f;   // 80 * 150^smoothX
    float holdPeriodY = -1.0f; // smoothY for which holdPeriod holds
    int holdPeriod = 1;

    void reset (double sampleRate);

    // The pad's smoothing over the chunk (run.sx, run.sy).
    void smoothing (int frames, const Controls& c, Chunk& run);
    // The cutoffs, the ring phase, the hold clock and the carrier, from the
    // smoothed pad and the envelope.
    void clocks (int frames, const Controls& c, Chunk& run);
    // The filters' coefficients from the cutoffs (or the formants' own).
    void coefficients (int frames, const Controls& c, Chunk& run);

    static float smoothed (float s, float target, float k);
    // The sweep in octaves, and the cutoff it gives over the pad's base.
    static float sweepOctaves (float sy, float env, float sweep);
    float cutoffFor (float sx, float octaves);
    // The carrier's phase step in cycles per frame, and its next phase.
    static double ringIncrement (float sx, float sy, float env, double sampleRate);
    static double nextRingPhase (double from, double increment);
    // Advances the sample-and-hold clock; returns the count before the step.
    int holdStep (float sy);
    void updateCoefficients (FilterCoefficients& fc, float cutoff, float resonance) const;
};

} // namespace quorvel::stages
