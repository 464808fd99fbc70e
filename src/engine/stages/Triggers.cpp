// The trigger stage's preparation and the probe's read-out.
#include "Triggers.h"

#include "internal/Arithmetic.h"

#include <cmath>

namespace quorvel::stages
{

void Triggers::prepare (double rate)
{
    transient.prepare (rate);
}

void Triggers::reset (double rate)
{
    sampleRate = rate;
    quietForRearm = rate * 0.008;
    quietForResume = rate * 0.025;
    strokeGap = rate * 0.02;
    // Far above the gaps set above (960 frames for strokeGap at 48 kHz), so a reset leaves no
    // recent pick on record.
    samplesSincePick = sinceBusy = 1000000;
    quietSamples = 0;
    repeatPhase = 0.0;
    armed = jumpArmed = true;
    waitForQuiet = lastTouch = pendingTrigger = false;
    transient.reset();
    gathering = Gathering {};
}

Probe Triggers::takeProbe()
{
    using arithmetic::atLeast;
    const auto& g = gathering;
    Probe p;
    p.inputPeak = g.inputPeak;
    p.level = g.level;
    // A ratio of 2 reads as about 6 dB; 1 or less, including the initial 0, gives 0 and never
    // reaches the logarithm.
    const float jumpRise = g.ratio > 1.0f ? 20.0f * std::log10 (g.ratio) : 0.0f;
    p.rise = atLeast (atLeast (jumpRise, g.transientRise), 0.0f);
    if (g.detector == Choices::pickTransient)
        p.needed = PickDetector::riseNeeded (g.sensitivity);
    else if (g.detector >= 0)
        p.needed = 20.0f * std::log10 (atLeast (2.8f - 1.4f * g.sensitivity, 1.0f));
    p.picks = g.picks;
    p.fires = g.fires;
    // Each take starts new maxima; detector returns to -1, so needed stays 0 until more is
    // gathered.
    gathering = Gathering {};
    return p;
}

} // namespace quorvel::stages
