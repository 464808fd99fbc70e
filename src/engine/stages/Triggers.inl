// The trigger stage's hot code; included by Engine.cpp only.
#pragma once

#include "Triggers.h"
#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"

#include <cmath>

namespace quorvel::stages
{

inline bool Triggers::detect (const Controls& c, float left, float right, float level, float ratio)
{
    using namespace arithmetic;
    samplesSincePick = countUp (samplesSincePick);
    quietSamples = level < c.threshold * 0.65f ? countUp (quietSamples) : 0;

    // The transient detector follows the signal in every frame it is chosen,
    // also while a panic waits for quiet.
    const bool byTransient = c.detector == Choices::pickTransient;
    const float rise = byTransient ? transient.process (left, right, c.threshold) : 0.0f;
    if (! byTransient)
        transient.suspend();
    gather (c, left, right, level, ratio, rise);

    if (waitForQuiet)
    {
        if (quietSamples > quietForResume)
        {
            armed = jumpArmed = true;
            waitForQuiet = false;
        }
        return false;
    }

    const bool quiet = quietSamples > quietForRearm;
    bool attack;
    if (byTransient)
    {
        // The click in the upper bands, or a plain jump of the level (a soft,
        // dull pluck may show only there); each re-arms on its own.
        if (rise < PickDetector::rearmBelow (c.sensitivity) || quiet)
            armed = true;
        if (ratio < 1.12f || quiet)
            jumpArmed = true;
        attack = (armed && rise > PickDetector::riseNeeded (c.sensitivity))
                 || (jumpArmed && ratio > 2.8f - 1.4f * c.sensitivity);
    }
    else
    {
        if (ratio < 1.12f || quiet)
            armed = true;
        attack = armed && ratio > 2.8f - 1.4f * c.sensitivity;
    }

    const bool detected = attack
                          && level > c.threshold
                          && samplesSincePick >= sampleRate * static_cast<double> (atLeast (c.retrigger, 8.0f)) * 0.001;
    if (! detected)
        return false;

    ++gathering.picks;
    samplesSincePick = 0;
    armed = jumpArmed = false;
    return true;
}

// Maxima of values the frame has anyway; NaN never reaches them (the input is
// guarded, and the comparisons keep the old value).
inline void Triggers::gather (const Controls& c, float left, float right, float level, float ratio, float rise)
{
    using arithmetic::atLeast;
    auto& g = gathering;
    g.inputPeak = atLeast (atLeast (std::fabs (left), std::fabs (right)), g.inputPeak);
    g.level = atLeast (level, g.level);
    if (c.detector == Choices::pickTransient)
        g.transientRise = atLeast (rise, g.transientRise);
    else
        g.ratio = atLeast (ratio, g.ratio);
    g.sensitivity = c.sensitivity;
    g.detector = c.detector;
}

inline int Triggers::manual (const Controls& c)
{
    int fires = 0;
    if (c.touch && ! lastTouch && c.triggerMode != Choices::picksOnly)
    {
        ++fires;
        repeatPhase = 0.0;
    }
    lastTouch = c.touch;
    if (pendingTrigger)
    {
        pendingTrigger = false;
        ++fires;
    }
    return fires;
}

inline bool Triggers::repeat (const Controls& c)
{
    if (! (c.touch && c.repeat && c.triggerMode != Choices::picksOnly))
    {
        repeatPhase = 0.0;
        return false;
    }

    const double division = c.rate == Choices::quarters ? 1.0 : c.rate == Choices::eighths ? 0.5 : 0.25;
    const double interval = division * sampleRate * 60.0 / static_cast<double> (arithmetic::clampTo (c.tempo, 30.0f, 300.0f));
    repeatPhase += 1.0;
    if (repeatPhase < interval)
        return false;
    repeatPhase = std::fmod (repeatPhase, interval);
    return true;
}

} // namespace quorvel::stages
