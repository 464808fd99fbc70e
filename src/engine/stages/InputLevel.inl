// The input and level stage's hot code; included by Engine.cpp only.
#pragma once

#include "InputLevel.h"
#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::stages
{

inline void InputLevel::reset (double sampleRate)
{
    fastCoefficient = arithmetic::onePole (sampleRate, 0.0025);
    slowCoefficient = arithmetic::onePole (sampleRate, 0.045);
    fastPower = slowPower = 0.0f;
}

// A NaN gain would slip through the clamp; it is treated like a non-finite
// sample.
inline float InputLevel::gained (float input, float gain)
{
    // Written without a branch, so that the loop over a chunk becomes vector
    // code.
    const float g = input * gain;
    const float raised = g < -4.0f ? -4.0f : g; // std::clamp (g, -4, 4), in two steps
    const float clamped = 4.0f < raised ? 4.0f : raised;
    const bool keep = (std::fabs (input) <= std::numeric_limits<float>::max()) & (g == g);
    return keep ? clamped : 0.0f;
}

inline float InputLevel::framePower (float left, float right) { return std::max (left * left, right * right); }

inline void InputLevel::follow (float p, float& fast, float& slow) const
{
    fast = fast + (p - fast) * fastCoefficient;
    slow = slow + (p - slow) * slowCoefficient;
}

inline float InputLevel::levelOf (float fast) { return std::sqrt (std::max (fast, 0.0f)); }

inline float InputLevel::ratioOf (float level, float slow) { return level / std::max (std::sqrt (std::max (slow, 0.0f)), 1e-7f); }

// The follower's recursion alone goes frame by frame, the rest in vector loops.
QUORVEL_INLINE void InputLevel::filter (const Ports& p, int frames, float gain, Chunk& run)
{
    float* gl = run.gained[0];
    float* gr = run.gained[1];
    float* power = run.level;
    for (int j = 0; j < frames; ++j)
    {
        gl[j] = gained (p.inL[j], gain);
        gr[j] = gained (p.inR[j], gain);
    }
    for (int j = 0; j < frames; ++j)
        power[j] = framePower (gl[j], gr[j]);
    // The two powers after each frame, kept in the arrays the level and the
    // ratio then take their places in.
    // (On locals: the arrays' stores cannot touch them, so they stay in
    // registers.)
    float* slow = run.ratio;
    float fastNow = fastPower, slowNow = slowPower;
    for (int j = 0; j < frames; ++j)
    {
        follow (power[j], fastNow, slowNow);
        power[j] = fastNow;
        slow[j] = slowNow;
    }
    fastPower = fastNow;
    slowPower = slowNow;
    for (int j = 0; j < frames; ++j)
    {
        const float level = levelOf (power[j]);
        power[j] = level;
        slow[j] = ratioOf (level, slow[j]);
    }
}

} // namespace quorvel::stages
