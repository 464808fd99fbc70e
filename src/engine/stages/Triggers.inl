// The trigger stage's hot code; included by Engine.cpp only.
#pragma once

#include "Triggers.h"
#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvel::stages
{

inline bool Triggers::detect (const Controls& c, float rise, float level, float ratio)
{
    using namespace arithmetic;
    samplesSincePick = countUp (samplesSincePick);
    quietSamples = level < c.threshold * 0.65f ? countUp (quietSamples) : 0;

    const bool byTransient = c.detector == Choices::pickTransient;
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
        if (rise < needs.rearm || quiet)
            armed = true;
        if (ratio < 1.12f || quiet)
            jumpArmed = true;
        attack = (armed && rise > needs.rise) || (jumpArmed && ratio > needs.jump);
    }
    else
    {
        if (ratio < 1.12f || quiet)
            armed = true;
        attack = armed && ratio > 2.8f - 1.4f * c.sensitivity;
    }

    const bool loud = attack && level > c.threshold;
    const double guard = sampleRate * static_cast<double> (atLeast (c.retrigger, 8.0f)) * 0.001;
    const bool guarded = samplesSincePick < guard;
    if (byTransient)
    {
        // The strings of one stroke: a strum's strings sound a few
        // milliseconds apart, each with a click of its own, over up to twice
        // the guard. While the rise has not been calm (under the re-arming
        // level) for strokeGap since the pick or the last string, an attack
        // in that time is one more string of the same stroke.
        sinceBusy = rise > needs.rearm ? 0 : countUp (sinceBusy);
        const bool stroke = sinceBusy < strokeGap && samplesSincePick < 2.0 * guard;
        if (loud && (guarded || stroke))
        {
            // A rise or a jump while the guard runs or the stroke goes on
            // belongs to the pick just fired, or is a second one the guard
            // is there to drop: it is spent, not kept for the moment the
            // guard ends, and re-arms as any other.
            armed = jumpArmed = false;
            return false;
        }
    }
    if (! loud || guarded)
        return false;

    ++gathering.picks;
    samplesSincePick = 0;
    armed = jumpArmed = false;
    return true;
}

// The probe's maxima over the chunk, of values the input and level stage has
// left in it. They are finite and not negative (the input's magnitude), so
// their bits order as the values do, and the loops become vector code.
QUORVEL_INLINE void Triggers::gatherChunk (const Controls& c, Chunk& run, int frames)
{
    const auto bits = [] (float v) {
        std::uint32_t b;
        std::memcpy (&b, &v, sizeof b);
        return b & 0x7FFFFFFFu; // a zero's sign aside
    };
    const auto value = [] (std::uint32_t b) {
        float v;
        std::memcpy (&v, &b, sizeof v);
        return v;
    };
    std::uint32_t peak = 0, level = 0, ratio = 0;
    for (int j = 0; j < frames; ++j)
    {
        peak = std::max (peak, std::max (bits (run.gained[0][j]), bits (run.gained[1][j])));
        level = std::max (level, bits (run.level[j]));
    }
    auto& g = gathering;
    g.inputPeak = arithmetic::atLeast (value (peak), g.inputPeak);
    g.level = arithmetic::atLeast (value (level), g.level);
    if (c.detector == Choices::pickTransient)
    {
        needs = { PickDetector::riseNeeded (c.sensitivity), PickDetector::rearmBelow (c.sensitivity),
                  PickDetector::jumpNeeded (c.sensitivity) };
        // The rises are finite and not negative too.
        transient.setSensitivity (c.sensitivity);
        transient.process (run.gained[0], run.gained[1], frames, c.threshold, run.rise);
        std::uint32_t rise = 0;
        for (int j = 0; j < frames; ++j)
            rise = std::max (rise, bits (run.rise[j]));
        g.transientRise = arithmetic::atLeast (value (rise), g.transientRise);
    }
    else
    {
        for (int j = 0; j < frames; ++j)
            ratio = std::max (ratio, bits (run.ratio[j]));
        g.ratio = arithmetic::atLeast (value (ratio), g.ratio);
        transient.suspend();
        for (int j = 0; j < frames; ++j)
            run.rise[j] = 0.0f;
    }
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
