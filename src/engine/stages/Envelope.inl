// The envelope's hot code; included by Engine.cpp only.
#pragma once

#include "Envelope.h"
#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"

#include <algorithm>
#include <cmath>

namespace quorvel::stages
{

inline void Envelope::reset (double sampleRate)
{
    framePeriod = 1.0 / sampleRate;
    envTime = 0.0;
    envActive = false;
}

inline Envelope::Segments Envelope::segments (const Controls& c)
{
    using arithmetic::atLeast;
    const float a = atLeast (c.attack * 0.001f, 0.001f);
    const float h = atLeast (c.hold * 0.001f, 0.0f);
    const float d = atLeast (c.decay * 0.001f, 0.02f);
    return { a, h, d, (a + h) + d, c.shape };
}

QUORVEL_INLINE float Envelope::curve (float t, const Segments& s)
{
    const float a = s.attack, h = s.hold, d = s.decay, total = s.total;

    if (t < 0.0f || t >= total || t != t)
        return 0.0f;

    if (s.shape == Choices::reverseSwell)
    {
        const float p = t / total;
        if (p < 0.88f)
            return std::pow (p / 0.88f, 1.5f);
        // (1 - 0.88f) / 0.12f rounds to a hair above 1: the curve stays in 0..1.
        return arithmetic::clampTo ((1.0f - p) / 0.12f, 0.0f, 1.0f);
    }

    if (t < a) return t / a;
    if (t < a + h) return 1.0f;

    // t >= a + h, but (t - a) - h can still round to a hair below zero.
    const float x = arithmetic::atLeast (((t - a) - h) / d, 0.0f);
    switch (s.shape)
    {
        case Choices::hardGate:
            return x < 0.8f ? 1.0f : std::max ((1.0f - x) / 0.2f, 0.0f);

        case Choices::doubleKnock:
        {
            const float first = (1.0f - x) * std::exp (-7.0f * x);
            float second = 0.0f;
            if (x >= 0.45f)
            {
                const float y = x - 0.45f;
                second = (1.0f - x) * std::exp (-9.0f * y) * std::min (y / 0.025f, 1.0f) / 0.55f;
            }
            return std::min (first + second, 1.0f);
        }

        case Choices::roundPunch:
            return 0.5f * std::cos (arithmetic::piF * x) + 0.5f;

        default:
            return std::pow (1.0f - x, 3.0f);
    }
}

QUORVEL_INLINE void Envelope::clock (int from, int frames, const Controls& c, Chunk& run)
{
    const double end = static_cast<double> (c.attack + c.hold + c.decay) * 0.001;
    int j = from;
    for (; j < frames && envActive; ++j)
    {
        float t = static_cast<float> (envTime);
        envTime += framePeriod;
        if (envTime >= end)
        {
            envActive = false;
            t = -1.0f;
        }
        run.envTime[j] = t;
    }
    // Once it has ended it stays silent, until a fire starts it again.
    run.silentFrom = j;
    for (; j < frames; ++j)
        run.envTime[j] = -1.0f;
}

QUORVEL_INLINE void Envelope::shape (int from, int frames, const Controls& c, Chunk& run)
{
    const Segments s = segments (c);
    const int silent = std::max (from, std::min (run.silentFrom, frames));
    for (int j = from; j < silent; ++j)
        run.env[j] = run.envTime[j] < 0.0f ? 0.0f : curve (run.envTime[j], s);
    std::fill (run.env + silent, run.env + frames, 0.0f);
}

} // namespace quorvel::stages
