// The voice stage's hot code; included by Engine.cpp only.
#pragma once

#include "Voices.h"
#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"

#include <cmath>
#include <cstring>

namespace quorvel::stages
{

inline void Voices::reset()
{
    for (auto& channel : filterState)
        for (auto& stage : channel)
            stage[0] = stage[1] = 0.0;
    heldSample[0] = heldSample[1] = 0.0f;
    crushY = -1.0f;
}

inline float Voices::crush (float v, float sy)
{
    const float z = v * (1.0f + 22.0f * sy);
    const float folded = static_cast<float> (static_cast<double> (std::asin (std::sin (z))) * 0.636619772);
    if (sy != crushY)
    {
        crushY = sy;
        crushLevels = std::exp2 (12.0f - 8.0f * sy);
    }
    return std::round (crushLevels * folded) / crushLevels;
}

QUORVEL_INLINE void Voices::input (int ch, int frames, const Controls& c, Chunk& run)
{
    const float* v = run.source[ch];
    float* x = run.input[ch];
    switch (c.sound)
    {
        case Choices::rubberBass:
            for (int j = 0; j < frames; ++j)
                x[j] = std::tanh (v[j] * (1.0f + 3.0f * run.sy[j]));
            break;
        case Choices::ringZap:
            for (int j = 0; j < frames; ++j)
                x[j] = v[j] * run.ring[j] * (1.0f + 2.0f * run.sy[j]);
            break;
        case Choices::brokenCircuit:
        {
            // A new value on the first frame of every hold period.
            float held = heldSample[ch];
            for (int j = 0; j < frames; ++j)
            {
                if (run.holdOld[j] < 1)
                    held = crush (v[j], run.sy[j]);
                x[j] = held;
            }
            heldSample[ch] = held;
            break;
        }
        default: // resonant punch, talking knuckle, tape dive and anything unknown
            std::memcpy (x, v, sizeof (float) * static_cast<std::size_t> (frames));
            break;
    }
}

inline float Voices::filterStep (double& s1, double& s2, double g, double a1, float x, bool bandOutput)
{
    const double band = (s1 + g * (static_cast<double> (x) - s2)) * a1;
    const double low = s2 + g * band;
    s1 = 2.0 * band - s1;
    s2 = 2.0 * low - s2;
    if (! arithmetic::finite (s1) || ! arithmetic::finite (s2))
    {
        s1 = s2 = 0.0;
        return 0.0f;
    }
    return static_cast<float> (bandOutput ? band : low);
}

} // namespace quorvel::stages
