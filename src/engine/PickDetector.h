// The "Pick transient" detector: finds the click of a pick in a guitar signal,
// also when earlier notes still ring loudly under it.
//
// Why it is shaped like this:
// - A pick's click is sudden and broadband; a ringing note is steady and sits
//   in a few low partials. So the signal is split into a few bands (second
//   order band-passes and a high-pass), each band's short-time energy (1 to
//   4 ms) is compared in the log domain with that band's own slowly adapting
//   floor, and the positive rises are summed over the bands. Working in the
//   log domain whitens the bands: a quiet click over a loud low note rises as
//   much in its band as a loud click over silence, and a decaying note only
//   falls below its floor.
// - The result, the "rise" in nepers of energy summed over the bands, is the
//   detection function; the engine compares it with a level set by the
//   sensitivity and re-arms once it has fallen back below half that level.
//   The absolute gate (the threshold) and the retrigger guard stay with the
//   engine, as for its other detector.
// - Bands below a fixed edge keep their edges at every rate; the upper bands
//   are pulled down with the Nyquist frequency, so the detector works from
//   8 kHz to 384 kHz. Causal, a fixed amount of work per frame, no allocation
//   at all (the state is a few arrays of fixed size).
// - While the detector is not in use it is told so (suspend()); when it runs
//   again it first lets its floors settle for a few milliseconds and reports
//   no rise, so switching to it never fires by itself. After reset() it starts
//   as after silence, like the engine's history.
#pragma once

#include <array>

namespace quorvel
{

class PickDetector
{
public:
    static constexpr int bands = 2;

    // Sets the sample rate (any rate above 0; the engine passes 8 kHz or more)
    // and resets.
    void prepare (double sampleRate);

    // Forgets the signal, as after a long silence.
    void reset();

    // Marks the detector as idle. The next process() forgets the signal and
    // then only lets the floors settle for a few milliseconds: switching to
    // the detector while a note rings never fires by itself.
    void suspend() { settleLeft = -1; }

    // One stereo frame of the gained input; returns the rise (>= 0). `gate` is
    // the engine's absolute threshold (linear amplitude): band energies far
    // below it count as silence and cannot rise.
    float process (float left, float right, float gate);

    // The rise a pick must exceed for a sensitivity 0..1 (higher: smaller rise).
    static float riseNeeded (float sensitivity);

    // Re-arms once the rise falls below this, for the same sensitivity.
    static float rearmBelow (float sensitivity) { return 0.5f * riseNeeded (sensitivity); }

private:
    struct Band
    {
        float g = 0, k = 1, a1 = 0, a2 = 0, a3 = 0; // state-variable filter coefficients
        bool highPass = false;
        float energyCoefficient = 0; // one-pole on the squared output
        float floorCoefficient = 0; // one-pole on the log energy
        float weight = 1;
    };
    struct BandState
    {
        float s1[2] {}, s2[2] {};
        float energy = 0, floor = 0;
    };

    std::array<Band, bands> band {};
    std::array<BandState, bands> state {};
    float floorFall = 0; // dB per frame
    int settleFrames = 0;
    int settleLeft = 0; // frames left to settle; < 0: idle, start settling at the next frame
};

} // namespace quorvel
