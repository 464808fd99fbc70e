// The "Pick transient" detector: finds the click of a pick in a guitar signal,
// also when earlier notes still ring loudly under it.
//
// Why it is shaped like this:
// - A pick's click is sudden and broadband; a ringing note is steady and its
//   energy sits in the low partials. So the detector looks at two upper bands
//   (a band-pass over the upper mids and a high-pass over the top octaves),
//   follows each band's short-time energy (1 to 1.5 ms) in decibels, and
//   compares it with that band's floor: the loudest the band was over the
//   17 ms that ended 4 ms ago (in the top band no lower than its floor of a
//   millisecond before less 0.1 dB), and a share of the band's roughness on
//   top of it (see roughnessAbove()). The rises above the floors, weighted,
//   summed over the bands, are the detection function. Working in decibels whitens
//   the bands (a quiet click over a loud low note rises as much in its band
//   as a loud click over silence); taking the loudest of the last 17 ms lets
//   the floor ride on the peaks of a ringing note's cycles, so those never
//   rise, and the 4 ms gap lets a new attack rise over the floor for that
//   long before the floor hears it.
// - Beside the bands, the spectrum's departure from its own forecast (see
//   SpectralDeviation) speaks for a new note that is softer than the one it
//   stops, even at the same pitch: its energy falls in every band, but the
//   phases of its partials are new. The detector reports the larger of the
//   two rises.
// - The engine's triggers compare the rise with a level set by the
//   sensitivity and re-arm once it has fallen back below half that level. The
//   absolute gate (the threshold) and the retrigger guard stay with them, as
//   for their other detector.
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

// Whether the processor can run the detector's AVX2 copy of its hot code.
bool processorHasAvx2();

// How far the short-time spectrum departs from what the two frames before it
// foretell: each bin's magnitude held, its phase turning on at the rate it
// turned (the complex-domain deviation). A ringing note is foretold well; a
// new note is not, even when it is softer than the one it replaces and even
// at the same pitch, because its partials start with phases of their own.
// The deviation is compared with its own recent mean and given in decibels;
// the mean climbs within a few frames after a note's start (so one attack
// does not speak for long) and sinks over some 40 ms.
// What it reports is the larger of two readings of that rise, each pulled
// down below 7 dB (see reportedRise): the latest frame's, and the mean of the
// latest two frames' a little raised. A ringing note departs from its
// forecast now and then, one frame at a time; a new note departs frame after
// frame, and one that is soft or buried under distortion does so by a few
// decibels in two frames running rather than by much in one. The sustained
// reading waits for a second frame (2.7 ms), and above the default
// sensitivity it needs what it needs at the default (setHeldScale()).
// Frames of about 11 ms overlap by three quarters; above 96 kHz the signal is
// averaged down first, so the analysis is alike at every rate. The frame is
// real, so its spectrum is worked out by a transform of half its size over
// the even and odd samples taken as one complex signal, and then unfolded;
// every loop runs over plain arrays of bins, which the compiler turns into
// vector code. Fixed arrays: no allocation, a fixed amount of work per hop.
class SpectralDeviation
{
public:
    static constexpr int maxSize = 1024;

    void prepare (double sampleRate);
    void reset();

    // One mono sample; returns the latest frame's rise over the recent mean
    // (decibels, >= 0). While `settling` the mean follows the signal quickly
    // and the rise is 0.
    float process (float x, float gate, bool settling);

    // The same for `frames` mono samples, of which the first `settling` settle;
    // one rise per sample into `rises`.
    void process (const float* x, int frames, float gate, int settling, float* rises);

    // How much of the sustained reading counts, for the sensitivity set:
    // the needed rise over the default's above it, so that the reading needs
    // what it needs at the default; 1 up to the default.
    void setHeldScale (float scale) { heldScale = scale; }

    // The rise a frame reports, from its own rise over the mean and the one
    // of the frame before (decibels): the larger of the latest and of the two
    // frames' mean raised by `heldWeight`, each pulled down below `fullFrom`
    // by `damping` decibels per decibel; the held reading scaled by `scale`.
    static float reportedRise (float latest, float before, float scale);

    int frameSize() const { return size; }
    int hopSize() const { return hop * decimation; }

private:
    static constexpr int half = maxSize / 2;

    friend struct DetectorCopies;

    void countStill (const float* x, int count); // the newest samples, just added
    void analyse (float gate, bool settling);
    void finish (float sum, float gate, bool settling); // the rise and the mean, from the frame's departure
    // The frame's departure from its forecast, summed over the bins, in the
    // copy the processor runs (departures(), compiled for each copy).
    float departureSum();
    float departuresBaseline();
    float departuresAvx2();
    float departures();
    void transform(); // the windowed frame into the half-size transform zr, zi (0 .. size / 2)

    // The latest frame, oldest sample first: each hop's samples are added at
    // its end, and the frame slides on by a hop once it is analysed.
    std::array<float, maxSize> recent {}, window {};
    // The half-size complex transform, and one more entry that repeats its
    // first bin for the unfolding.
    std::array<float, half + 1> zr {}, zi {};
    std::array<float, half> twiddleRe {}, twiddleIm {}; // the stage of span h keeps its h twiddles at h .. 2h - 1
    std::array<float, half> unfoldRe {}, unfoldIm {}; // e^(-2 pi i k / size)
    std::array<unsigned short, half> reversed {};
    std::array<float, half> magnitude {}, p1re {}, p1im {}, p2re {}, p2im {}, departure {};
    int size = 512, hop = 128, decimation = 1;
    int hopLeft = 128, gathered = 0;
    int stillSamples = maxSize; // the frame's newest samples of digital silence in a row, up to maxSize
    int stillFrames = 0; // analyses of digital silence in a row, up to 3
    float gather = 0, averaging = 1, mean = 0;
    float latest = 0; // the latest frame's rise over the mean (0 while settling)
    float rise = 0; // what the latest frame reports (reportedRise())
    float heldScale = 1;
    bool useAvx2 = processorHasAvx2(); // the hot code's copy this analysis runs
};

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

    // The same for `frames` frames at once (the same bits as frame by frame),
    // one rise per frame into `rises`.
    void process (const float* left, const float* right, int frames, float gate, float* rises);

    // The default sensitivity, where each of the mappings below turns.
    static constexpr float standard = 0.65f;

    // The rise a pick must exceed for a sensitivity 0..1 (higher: smaller rise).
    // Up to the default the needed rise falls by 10.77 dB per unit, from 14 dB
    // at 0 to 7 dB at 0.65; above it by 7.14 dB per unit, to 4.5 dB at 1: the
    // softest picks over a ringing note rise that much in the bands, while the
    // ringing note by itself stays under it.
    static float riseNeeded (float sensitivity)
    {
        const float s = sensitivity > 0.0f ? (sensitivity < 1.0f ? sensitivity : 1.0f) : 0.0f; // NaN counts as 0
        return 14.0f - 10.77f * (s < standard ? s : standard) - 7.14f * (s > standard ? s - standard : 0.0f);
    }

    // The jump of the 2.5 ms level over the 45 ms level that fires beside the
    // rise, for a soft, dull pluck that barely clicks: as "Level jump" has it
    // (2.8 at 0, 1.89 at the default 0.65) up to the default, and no smaller
    // above it, where the swells of one ringing note would pass.
    static float jumpNeeded (float sensitivity)
    {
        const float s = sensitivity > 0.0f ? (sensitivity < standard ? sensitivity : standard) : 0.0f; // NaN counts as 0
        return 2.8f - 1.4f * s;
    }

    // Re-arms once the rise falls below this, for the same sensitivity.
    static float rearmBelow (float sensitivity) { return 0.5f * riseNeeded (sensitivity); }

    // How much of a band's roughness a rise must clear on top of its floor,
    // beyond the share each band asks at every sensitivity (the top band
    // three quarters of it, the upper mids none): nothing up to the default,
    // growing to all of it at 1. The roughness is how far the band's blocks
    // lately leapt over their floor by chance (a few decibels at most; larger
    // leaps are attacks): nothing on a clean ringing note, whose floor rides
    // on its peaks, but a decibel or three now and then where the band is
    // noise-like or bursts once a cycle (the fizz of a distorted guitar, the
    // edges a clipper puts on a low string, hiss). The top band, weighed
    // three times, would turn those into rises a pick makes; the upper mids
    // only at the small needed rises above the default.
    static float roughnessAbove (float sensitivity)
    {
        const float s = sensitivity > standard ? (sensitivity < 1.0f ? sensitivity : 1.0f) : standard; // NaN counts as 0
        return (s - standard) * (1.0f / (1.0f - standard));
    }

    // The sensitivity the following process() calls are for (its roughness
    // share, above, and how much the spectrum's sustained departure counts;
    // the needed rise is the engine's to compare).
    void setSensitivity (float sensitivity)
    {
        roughAbove = roughnessAbove (sensitivity);
        deviation.setHeldScale (sensitivity > standard ? riseNeeded (sensitivity) / riseNeeded (standard) : 1.0f); // NaN counts as 0
    }

    // Blocks of history: the floor's window, the gap before it, and the ring
    // that holds them (a power of two).
    static constexpr int windowBlocks = 17, gapBlocks = 4, ringBlocks = 32;
    static_assert ((ringBlocks & (ringBlocks - 1)) == 0 && windowBlocks + gapBlocks <= ringBlocks);

private:
    friend struct DetectorCopies;

    // The band filters run side by side, one lane per band and channel
    // (band b, channel c in lane 2b + c), so that one frame of all of them is
    // a few vector instructions. Each lane's output is
    // fromInput x + fromBand v1 + fromLow v2 of its state-variable filter:
    // the band-pass takes k v1 alone, the high-pass x - k v1 - v2.
    static constexpr int lanes = 2 * bands;
    struct Lanes
    {
        alignas (16) float s1FromS1[lanes] {}, s1FromS2[lanes] {}, s1FromX[lanes] {};
        alignas (16) float s2FromS1[lanes] {}, s2FromS2[lanes] {}, s2FromX[lanes] {};
        alignas (16) float fromInput[lanes] {}, fromBand[lanes] {}, fromLow[lanes] {};
        alignas (16) float energyTake[lanes] {}, energyKeep[lanes] {}; // one-pole on the squared output
    };
    struct LaneState
    {
        alignas (16) float s1[lanes] {}, s2[lanes] {}, energy[lanes] {};
    };
    struct Band
    {
        float weight = 1;
        float roughShare = 0; // how much of its roughness a rise must clear at every sensitivity
        float holdFall = -1; // decibels per block its floor sinks at most; < 0: the window's loudest as it is
    };
    struct BandState
    {
        // The loudest block of the window, decibels; for a band whose floor is
        // held, no lower than the floor of the block before less its fall.
        float floor = 0;
        float roughness = 0; // how far blocks lately leapt over the floor by chance, decibels
        float margin = 0; // what a rise must clear on top of the floor: the share of the roughness asked
        float loudest = 0; // the loudest level of the running block
        std::array<float, ringBlocks> blocks {}; // the loudest level of each past block
        std::array<float, ringBlocks> roughnessOf {}; // the roughness at the end of each past block
    };

    static constexpr int span = 64; // frames per pass of run()
    struct Step;
    void restartIfIdle();
    static float silenceFor (float gate);
    void endBlock();
    void run (const float* left, const float* right, int frames, float gate, float silence, float* rises);
    void runBaseline (const float* left, const float* right, int frames, float gate, float silence, float* rises);
    void runAvx2 (const float* left, const float* right, int frames, float gate, float silence, float* rises);
    void startBlocksAt (float level);

    Lanes lane {};
    LaneState filters {};
    std::array<Band, bands> band {};
    std::array<BandState, bands> state {};
    int blockFrames = 1, blockLeft = 1, newest = 0;
    float lastGate = -1.0f, lastSilence = 0.0f; // the last gate process() saw, and its silence level
    float roughAbove = 0.0f; // roughnessAbove() of the sensitivity set
    SpectralDeviation deviation;
    int settleFrames = 0;
    int settleLeft = 0; // frames left to settle; < 0: idle, start settling at the next frame
    bool useAvx2 = processorHasAvx2(); // the copy of run() this detector runs
};

} // namespace quorvel
