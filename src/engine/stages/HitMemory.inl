// The hit memory's hot code; included by the engine's sources only.
#pragma once

#include "HitMemory.h"
#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"

#include <algorithm>
#include <cmath>

namespace quorvel::stages
{

inline void HitMemory::writeHistory (float left, float right, int size)
{
    history[0][writeIndex] = left;
    history[1][writeIndex] = right;
    if (++writeIndex == size)
        writeIndex = 0;
    historyFill = std::min (historyFill + 1, size);
}

inline void HitMemory::progress (float left, float right)
{
    if (! captureActive)
        return;

    body[0][captureWrite] = left;
    body[1][captureWrite] = right;
    bodyLength = ++captureWrite;

    if (captureWrite >= captureTarget)
    {
        captureActive = false;
        bodyValid = bodyPeak > 1e-6f;
        bodyPos = 0.0;
        bodyFade = 0.0f;
    }

    bodyPeak = std::max ({ bodyPeak, std::abs (left), std::abs (right) });
    if (bodyPeak > 1e-6f)
        bodyValid = true;
}

inline void HitMemory::endCaptureForManualTrigger()
{
    // Too short a capture runs on: there is nothing worth keeping yet.
    if (captureActive && captureWrite >= 17)
    {
        captureActive = false;
        bodyLength = captureWrite;
        bodyPos = 0.0;
        bodyFade = 1.0f;
    }
}

inline float HitMemory::readTapeDelay (int channel, double position) const
{
    const int size = bufferSize();
    const auto& h = history[channel];
    const int i = static_cast<int> (position) % size;
    const int next = i + 1 == size ? 0 : i + 1;
    const float frac = static_cast<float> (position - std::floor (position));
    return h[i] * (1.0f - frac) + h[next] * frac;
}

QUORVEL_INLINE HitMemory::Frame HitMemory::source (const Controls& c, float left, float right, float env, float sy)
{
    float semitones = 0.0f;
    if (c.sound == Choices::tapeDive) semitones = -24.0f * (1.0f - env) * sy;
    else if (c.sound == Choices::rubberBass) semitones = 7.0f * env * sy;
    // The ratio is kept while its argument repeats exactly (always, for most
    // voices: exp2 of zero is one).
    if (semitones != pitchSemitones)
    {
        pitchSemitones = semitones;
        pitchRatio = std::exp2 (static_cast<double> (semitones) / 12.0);
    }
    const double ratio = pitchRatio;
    const double speed = c.sound == Choices::rubberBass ? ratio * 0.5 : ratio;

    if (c.source == Choices::liveGuitar)
    {
        if (c.sound != Choices::tapeDive)
            return { left, right };
        const double delay = sampleRate * (0.002 + 0.045 * static_cast<double> ((1.0f - env) * sy));
        const double size = bufferSize();
        double position = (writeIndex - 1) - delay;
        while (position < 0.0)
            position += size;
        return { readTapeDelay (0, position), readTapeDelay (1, position) };
    }

    if (captureActive)
        return { left, right };

    if (! bodyValid || bodyLength < 3)
        return { 0.0f, 0.0f };

    const double readAt = c.sound == Choices::tapeDive ? (bodyLength - 1) - bodyPos : bodyPos;
    if (bodyLength != loopOfLength)
    {
        loopOfLength = bodyLength;
        loopCache = bodyLoop();
    }
    const BodyLoop loop = loopCache;
    const double folded = arithmetic::wrapOnce (std::max (readAt, 0.0), loop.length);
    const Frame b = bodyReadPair (folded, loop);

    bodyPos = arithmetic::wrapOnce (bodyPos + speed, loop.length);
    bodyFade = std::min (bodyFade + fadeStep, 1.0f);

    return { left * (1.0f - bodyFade) + bodyFade * b[0], right * (1.0f - bodyFade) + bodyFade * b[1] };
}

inline float HitMemory::bodyLinear (int channel, double q) const
{
    const int n = bodyLength;
    q = std::min (q, static_cast<double> (n - 1));
    const int i = std::clamp (static_cast<int> (q), 0, n - 2);
    const float frac = static_cast<float> (q - i);
    const auto& b = body[channel];
    return b[i] * (1.0f - frac) + b[i + 1] * frac;
}

inline HitMemory::BodyLoop HitMemory::bodyLoop() const
{
    // The loop runs over the first N - X samples; the last X, at most 6 ms,
    // fade out over the start of every pass while the head fades in.
    const int n = bodyLength;
    const int fade = std::min (n / 4, crossfadeLimit);
    return { n - fade > 2 ? n - fade : 2, fade };
}

inline float HitMemory::bodyReadFolded (int channel, double p, BodyLoop loop) const
{
    if (loop.fade >= 1 && p < loop.fade)
    {
        const float w = static_cast<float> (p / loop.fade);
        return bodyLinear (channel, p + loop.length) * (1.0f - w) + bodyLinear (channel, p) * w;
    }
    return bodyLinear (channel, p);
}

// Both channels at once: one index and weight, two buffers.
inline HitMemory::Frame HitMemory::bodyLinearPair (double q) const
{
    const int n = bodyLength;
    q = std::min (q, static_cast<double> (n - 1));
    const int i = std::clamp (static_cast<int> (q), 0, n - 2);
    const float frac = static_cast<float> (q - i);
    const float* l = body[0].data();
    const float* r = body[1].data();
    return { l[i] * (1.0f - frac) + l[i + 1] * frac, r[i] * (1.0f - frac) + r[i + 1] * frac };
}

inline HitMemory::Frame HitMemory::bodyReadPair (double p, BodyLoop loop) const
{
    if (loop.fade >= 1 && p < loop.fade)
    {
        const float w = static_cast<float> (p / loop.fade);
        const Frame tail = bodyLinearPair (p + loop.length), head = bodyLinearPair (p);
        return { tail[0] * (1.0f - w) + head[0] * w, tail[1] * (1.0f - w) + head[1] * w };
    }
    return bodyLinearPair (p);
}

} // namespace quorvel::stages
