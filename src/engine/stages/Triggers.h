// Triggers: both pick detectors with their arming, the retrigger guard and the
// panic's wait for quiet; the pad's press, PUNCH NOW and the held repeat. The
// unit tells what happened (a pick, a fire); the engine captures and fires.
// It also gathers the probe, what the detector heard for the pick view.
#pragma once

#include "Chunk.h"
#include "Controls.h"
#include "PickDetector.h"
#include "Probe.h"

namespace quorvel::stages
{

struct Triggers
{
    double sampleRate = 48000.0;
    double quietForRearm = 0.0, quietForResume = 0.0, strokeGap = 0.0; // frames
    int samplesSincePick = 1000000;
    int sinceBusy = 1000000; // "Pick transient" only: frames since its rise last passed the re-arming level
    int quietSamples = 0;
    double repeatPhase = 0.0;
    bool armed = true;
    bool jumpArmed = true; // "Pick transient" only: its level jump may fire
    bool waitForQuiet = false;
    bool lastTouch = false;
    bool pendingTrigger = false;
    PickDetector transient; // the "Pick transient" detector
    // What its rise must pass to fire and fall under to re-arm, and what its
    // level jump must pass, for the chunk's sensitivity: worked out once per
    // chunk by gatherChunk, not in every frame.
    struct Needs
    {
        float rise = 0.0f, rearm = 0.0f, jump = 0.0f;
    };
    Needs needs;

    // The probe's maxima, kept in the form the frame has them (the linear
    // ratio); take() turns them into decibels.
    struct Gathering
    {
        float inputPeak = 0.0f, level = 0.0f, ratio = 0.0f, transientRise = 0.0f;
        int picks = 0, fires = 0;
        float sensitivity = 0.0f;
        int detector = -1; // the detector of the latest frame, -1 before any
    };
    Gathering gathering;

    void prepare (double sampleRate); // the detector's filters; reset() follows
    void reset (double sampleRate);

    // Once per chunk, before its frames: the transient detector's rises for
    // the chunk's gained input (it follows the signal in every frame it is
    // chosen, also while a panic waits for quiet), or the idle detector told
    // so; and the probe's maxima over the chunk.
    void gatherChunk (const Controls& c, Chunk& run, int frames);

    // One frame of detection on the transient rise and the follower's level
    // and ratio; true when a pick is detected (the engine then starts a
    // capture, and fires unless only the pads trigger).
    bool detect (const Controls& c, float rise, float level, float ratio);

    // The pad's press and PUNCH NOW in this frame: how many manual triggers
    // (0 to 2) the engine is to fire, each after ending a capture.
    int manual (const Controls& c);

    // The held pad's repeat: true when it fires in this frame.
    bool repeat (const Controls& c);

    Probe takeProbe();
};

} // namespace quorvel::stages
