// One snapshot of every setting, as the processor hands it to the engine for
// each run of frames, and the named values of its choices.
#pragma once

namespace quorvel
{

// The named values of the choices, in the order of their labels.
struct Choices
{
    enum Sound { resonantPunch, rubberBass, talkingKnuckle, ringZap, brokenCircuit, tapeDive };
    enum Shape { slam, roundPunch, reverseSwell, doubleKnock, hardGate };
    enum TriggerMode { pickAndPad, picksOnly, padsOnly };
    enum Detector { levelJump, pickTransient };
    enum Source { lastHit, liveGuitar };
    enum RepeatDivision { quarters, eighths, sixteenths };
};

// The choices are plain ints, so that a value out of range (from a host or a
// damaged state) reaches the engine as it is and meets its guards.
struct Controls : Choices
{
    float x = 0.6f;           // pad "X / Tone", 0..1
    float y = 0.4f;           // pad "Y / Warp", 0..1
    float inputGain = 1.0f;   // linear
    float threshold = 0.006f; // linear amplitude
    float sensitivity = 0.65f;
    float retrigger = 35.0f;  // ms
    float memory = 120.0f;    // ms
    float attack = 2.0f;      // ms
    float hold = 8.0f;        // ms
    float decay = 240.0f;     // ms
    float resonance = 0.4f;   // 0..0.95
    float sweep = 0.65f;
    float drive = 0.3f;
    float mix = 0.85f;        // 0 dry only, 1 punch only
    float output = 0.7f;      // linear
    int triggerMode = pickAndPad; // TriggerMode
    int sound = resonantPunch;    // Sound
    int shape = slam;             // Shape
    int source = lastHit;         // Source
    int rate = eighths;           // RepeatDivision
    bool touch = false;
    bool repeat = false;
    float tempo = 120.0f;         // BPM
    int detector = levelJump;     // Detector
};

} // namespace quorvel
