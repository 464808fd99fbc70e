// What the pick detector heard since the audio thread last asked: a read-out
// for the editor's pick view. It is gathered and taken on the audio thread
// alone (the processor takes it right after each run and publishes it), so it
// needs no atomics.
#pragma once

namespace quorvel
{

struct Probe
{
    float inputPeak = 0.0f; // largest |gained input| of either channel (linear)
    float level = 0.0f;     // largest detector input level (the 2.5 ms RMS follower), linear, compare with Controls::threshold
    float rise = 0.0f;      // the detector's largest rise over the frames, in dB (Level jump: 20·log10 of its level ratio; Pick transient: its own rise in dB); 0 when none
    float needed = 0.0f;    // the rise the active detector needs to fire at the current sensitivity, in dB
    int picks = 0;          // picks detected
    int fires = 0;          // punches fired (any trigger)
};

} // namespace quorvel
