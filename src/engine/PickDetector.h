// The "Pick transient" detector: finds the click of a pick in a guitar signal,
// also when earlier notes still ring loudly under it.
//
// Why it is shaped like this:
// - A pick's click is sudden and broadband; a ringing note is steady and its
//   energy sits in the low partials. So the detector looks at two upper bands
//   (a band-pass over the upper mids and a high-pass over the top octaves),
//   follows each band's short-time energy (1 to 1.5 ms) in decibels, and
//   compares it with that band's floor: the loudest the band was over the
//   17 ms that ended 4 ms ago. The rises above the floors, weighted, summed
//   over the bands, are the detection function. Working in decibels whitens
//   the bands (a quiet click over a loud low note rises as much in its band
//   as a loud click over silence); taking the loudest of the last 17 ms lets
//   the floor ride on the peaks of a ringing note's cycles, so those never
//   rise, and the 4 ms gap lets a new attack rise over the floor for that
//   long before the floor hears it.
// - The engine compares the rise with a level set by the sensitivity and
//   re-arms once it has fallen back below half that level. The absolute gate
//   (the threshold) and the retrigger guard stay with the engine, as for its
//   other detector.
// - The floors are kept per block of 1 ms, in a ring of fixed size, and the
//   loudest of the window is found once per block: a fixed and small amount
//   of work per frame, no allocation at all. Times are in seconds and band
//   edges are pulled down with the Nyquist frequency, so the detector works
//   alike from 8 kHz to 384 kHz.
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

    // One stereo frame of the gained input; returns the rise (>= 0, decibels).
    // `gate` is the engine's absolute threshold (linear amplitude): band
    // energies far below it count as silence and cannot rise.
    float process (float left, float right, float gate);

    // The rise a pick must exceed for a sensitivity 0..1 (higher: smaller rise).
    static float riseNeeded (float sensitivity);

    // Re-arms once the rise falls below this, for the same sensitivity.
    static float rearmBelow (float sensitivity) { return 0.5f * riseNeeded (sensitivity); }

    // Blocks of history: the floor's window, the gap before it, and the ring
    // that holds them (a power of two).
    static constexpr int windowBlocks = 17, gapBlocks = 4, ringBlocks = 32;
    static_assert ((ringBlocks & (ringBlocks - 1)) == 0 && windowBlocks + gapBlocks <= ringBlocks);

private:
    struct Band
    {
        float g = 0, k = 1, a1 = 0, a2 = 0, a3 = 0; // state-variable filter coefficients
        bool highPass = false;
        float energyCoefficient = 0; // one-pole on the squared output
        float weight = 1;
    };
    struct BandState
    {
        float s1[2] {}, s2[2] {};
        float energy = 0;
        float floor = 0; // the loudest block of the window, decibels
        float loudest = 0; // the loudest level of the running block
        std::array<float, ringBlocks> blocks {}; // the loudest level of each past block
    };

    void startBlocksAt (float level);

    std::array<Band, bands> band {};
    std::array<BandState, bands> state {};
    int blockFrames = 1, blockLeft = 1, newest = 0;
    int settleFrames = 0;
    int settleLeft = 0; // frames left to settle; < 0: idle, start settling at the next frame
};

} // namespace quorvel
