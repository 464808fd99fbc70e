// The punch engine: one class, called per stereo frame (process) or per run of
// frames under one control snapshot (processBlock, the same bits, staged).
//
// The engine listens to the guitar, catches each pick attack, records the hit
// (the "body"), and on every trigger fires a one-shot envelope that plays a
// punch voice made from the body or the live guitar, mixed over the dry signal.
//
// Why it is shaped like this:
// - The per-frame work is a fixed sequence of small steps on the engine's own
//   members, called in order from process(). The order is part of the sound:
//   later steps see what earlier ones did in the same frame.
// - processBlock() runs the same steps over a run: the control steps frame by
//   frame, then everything after them one stage at a time over the run, so
//   that the costly library calls of different frames overlap instead of
//   waiting for each other. Both paths share the steps' arithmetic.
// - Nothing here depends on a framework; the standard library only, so the
//   engine builds, tests and benchmarks on its own.
// - All memory is sized in prepare(); process() never allocates, locks or calls
//   the system. Bad values are guarded where they are used (non-finite input
//   becomes 0, runaway filters clear themselves, the output is clamped).
// - The arithmetic is fixed to the bit: every value keeps the precision its
//   formula gives it. Values that depend only on the sample rate are computed
//   once per preparation, and costly functions are reused while their argument
//   repeats exactly, which gives the same bits as recomputing them.
#pragma once

#include "PickDetector.h"
#include "Probe.h"

#include <array>
#include <atomic>
#include <vector>

namespace quorvel
{

class Engine
{
public:
    // One snapshot of every setting, as the processor hands it over each frame.
    struct Controls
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
        int triggerMode = 0;      // 0 pick + pad, 1 picks only, 2 pads only
        int sound = 0;            // 0..5, see Sound
        int shape = 0;            // 0..4, see Shape
        int source = 0;           // 0 last hit, 1 live guitar
        int rate = 1;             // 0 quarters, 1 eighths, 2 sixteenths
        bool touch = false;
        bool repeat = false;
        float tempo = 120.0f;     // BPM
        int detector = 0;         // 0 "Level jump", 1 "Pick transient", see Detector
    };

    enum Sound { resonantPunch, rubberBass, talkingKnuckle, ringZap, brokenCircuit, tapeDive };
    enum Shape { slam, roundPunch, reverseSwell, doubleKnock, hardGate };
    enum TriggerMode { pickAndPad, picksOnly, padsOnly };
    enum Detector { levelJump, pickTransient };

    using Frame = std::array<float, 2>;

    Engine();

    // Sets the sample rate (at least 8000 Hz), sizes the four 0.7 s buffers and
    // resets. Message thread, while no audio runs.
    void prepare (double hostRate);

    // Forgets everything but the sample rate and the buffer sizes.
    void reset();

    // One stereo frame. Audio thread only, after prepare().
    Frame process (Frame input, const Controls& controls);

    // A run of frames under one Controls record, worked stage by stage over
    // chunks of up to `chunk` frames, so that the library calls of different
    // frames overlap. Every output sample has the bits process() gives frame by
    // frame. inR may be inL (a doubled mono guitar); outR may be null (the
    // right output is not wanted); outputs may be the inputs. The published
    // status is stored once per chunk, with the values of its last frame.
    void processBlock (const float* inL, const float* inR, float* outL, float* outR, int frames,
                       const Controls& controls);
    static constexpr int chunk = 64;

    // The envelope curve: pure, shared with the editor's preview.
    static float envelope (float t, const Controls& controls);

    // Starts recording a hit, with up to 3 ms of pre-roll from the history.
    void beginCapture (const Controls& controls);

    // Replaces the body at once with the most recent stretch of history.
    void captureRecent (const Controls& controls);

    // The looped body at a fractional position. Needs bodyLength >= 3.
    float bodyRead (int channel, double position) const;

    int bufferSize() const { return static_cast<int> (history[0].size()); }

    // What the detector heard since the last call, and a fresh start. Audio
    // thread only; it costs the hot path a few comparisons per frame.
    Probe takeProbe();

    // The hot code is built twice: for the plain x86-64 baseline and for
    // processors with SSE4.1. Both give the same bits; an engine starts with
    // the copy the processor can run, and tests may force the baseline.
    static bool processorHasSse41();
    bool useSse41 = processorHasSse41();

    // Published status, read by the editor with atomic loads.
    std::atomic<float> envelopeLevel { 0.0f };
    std::atomic<float> capturedMs { 0.0f };
    std::atomic<int> punchCount { 0 };
    std::atomic<bool> bodyReady { false };
    std::atomic<bool> capturing { false };

    // Engine state. Public so that the processor can post its two requests
    // (waitForQuiet, pendingTrigger) and tests can look inside; only the audio
    // thread touches it.
    double filterState[2][2][2] {};      // [channel][stage][s1, s2]
    std::array<std::vector<float>, 2> history;
    std::array<std::vector<float>, 2> body;
    double sampleRate = 48000.0;
    double envTime = 0.0;
    double bodyPos = 0.0;
    double ringPhase = 0.0;
    double repeatPhase = 0.0;
    int writeIndex = 0;
    int historyFill = 0;
    int bodyLength = 0;
    int captureWrite = 0;
    int captureTarget = 0;
    int samplesSincePick = 1000000;
    int quietSamples = 0;
    int declickLeft = 0;
    int holdCountdown = 0;
    float fastPower = 0.0f;
    float slowPower = 0.0f;
    float bodyPeak = 0.0f;
    float smoothX = 0.6f;
    float smoothY = 0.4f;
    float bodyFade = 1.0f;
    bool captureActive = false;
    bool bodyValid = false;
    bool envActive = false;
    bool armed = true;
    bool jumpArmed = true;       // "Pick transient" only: its level jump may fire
    bool waitForQuiet = false;
    bool lastTouch = false;
    bool pendingTrigger = false;
    float heldSample[2] {};
    float lastWet[2] {};
    float declickFrom[2] {};
    float dcIn[2] {};
    float dcOut[2] {};
    long stillChunks = 0;        // chunks the staged path copied from their first frame (tests read it)

private:
    // Values that live for one frame only, handed from step to step.
    struct FrameValues
    {
        Frame gained {};     // input after gain and clamp
        Frame source {};     // raw material for the voice
        float level = 0.0f;  // 2.5 ms RMS of the louder channel
        float ratio = 0.0f;  // level over the 45 ms RMS
        float env = 0.0f;
        float cutoff = 0.0f;
        int holdOld = 0;
    };

    // Coefficients of one filter stage, kept while its cutoff and resonance
    // repeat exactly (they do whenever the pad and the envelope are at rest).
    struct FilterCoefficients
    {
        float cutoff = -1.0f;
        float resonance = -1.0f;
        double g = 0.0, a1 = 0.0, k = 2.0;
    };

    // Everything that depends only on the sample rate.
    struct RateConstants
    {
        float fastCoefficient = 0, slowCoefficient = 0, smoothCoefficient = 0;
        float fadeStep = 0;
        float cutoffCeiling = 0, filterCeiling = 0;
        double quietForRearm = 0, quietForResume = 0;
        int declickFrames = 0;
        int preRollLimit = 0;
        int crossfadeLimit = 0;
        double declickSpan = 0;
        double framePeriod = 0;
    };

    Frame processBaseline (Frame input, const Controls& c);
    Frame processSse41 (Frame input, const Controls& c);
    Frame processFrame (Frame input, const Controls& c);
    struct Ports
    {
        const float* inL;
        const float* inR;
        float* outL;
        float* outR;
    };
    void blockBaseline (Ports p, int frames, const Controls& c);
    void blockSse41 (Ports p, int frames, const Controls& c);
    void runBlock (Ports p, int frames, const Controls& c);
    void runChunk (Ports p, int frames, const Controls& c);

    // The steps both paths take frame by frame, from the input stage to the
    // smoothing of the pad, in their order.
    void frontSteps (const Frame& input, const Controls& c, FrameValues& f);
    void inputStage (const Frame& input, const Controls& c, FrameValues& f);
    void levelFollower (FrameValues& f);
    void triggerSteps (const Controls& c, FrameValues& f);
    void pickDetector (const Controls& c, FrameValues& f);
    void captureProgress (const FrameValues& f);
    void padTouch (const Controls& c);
    void pendingRequest (const Controls& c);
    void heldRepeat (const Controls& c);
    void smoothControls (const Controls& c);
    void envelopeStep (const Controls& c, FrameValues& f);
    void sourceStep (const Controls& c, FrameValues& f, float sy);
    void toneClocks (const Controls& c, FrameValues& f);
    void voices (const Controls& c, const FrameValues& f);
    // Per-frame values of the voice stage that both channels share.
    struct VoiceFrame
    {
        float ring = 0.0f, driveGain = 1.0f, driveNorm = 1.0f, envGain = 1.0f, declickWeight = 0.0f;
    };
    bool channelsAlike (const FrameValues& f) const;
    void mirrorLeftChannel();
    void voiceChannel (int ch, const Controls& c, const FrameValues& f, const VoiceFrame& shared);
    void publishStatus();
    Frame mixOutput (const Frame& input, const Controls& c) const;

    // The stages of a run; each works over the run's frames from one array
    // of per-frame values to the next.
    void controlStage (const Ports& p, int frames, const Controls& c);
    void inputLevelStage (const Ports& p, int frames, const Controls& c);
    void smoothingStage (int frames, const Controls& c);
    void envelopeClock (int from, int frames, const Controls& c);
    void envelopeCurve (int from, int frames, const Controls& c);
    // The envelope's segment lengths in seconds, after their minimums.
    struct Segments
    {
        float attack, hold, decay, total;
        int shape;
    };
    static Segments segments (const Controls& c);
    static float curve (float t, const Segments& s);
    void clockStage (int frames, const Controls& c);
    void coefficientStage (int frames, const Controls& c);
    bool runChannelsAlike (int frames) const;
    void voiceInputStage (int ch, int frames, const Controls& c);
    // (The stages are inlined into both copies of the hot code; on a template
    // the compiler takes that from the declaration.)
    template <int channels, bool formants>
    inline __attribute__ ((always_inline)) bool stillChunk (int frames) const;
    template <int channels, bool formants>
    inline __attribute__ ((always_inline)) void outputFrame (int j, double (&s)[2][2][2], float driveGain,
                                                             float driveNorm, const Controls& c);
    template <int channels, bool formants>
    inline __attribute__ ((always_inline)) void outputStage (const Ports& p, int frames, const Controls& c);

    // Arithmetic shared by process() and the stages.
    static float gainedSample (float input, float gain);
    void writeHistory (float left, float right, int size);
    static float framePower (float left, float right);
    void followPower (float p);
    void followPower (float p, float& fast, float& slow) const;
    static float levelOf (float fast);
    static float ratioOf (float level, float slow);
    static float smoothed (float s, float target, float k);
    static float sweepOctaves (float sy, float env, float sweep);
    float cutoffFor (float sx, float octaves);
    float cutoffAt (float sx, float sy, float env, const Controls& c);
    static double ringIncrement (float sx, float sy, float env, double sampleRate);
    static double nextRingPhase (double from, double increment);
    void advanceRing (double increment);
    void ringStep (float sx, float sy, float env);
    int holdStep (float sy);
    float crush (float v, float sy);
    float wetAfterBlocker (int ch, float w, bool declicking, float weight);
    void startDeclick();

    void updateRateConstants();
    void fire();
    void endCaptureForManualTrigger();
    void manualTrigger (const Controls& c);
    int captureLength (const Controls& c) const;
    float readTapeDelay (int channel, double position) const;
    struct BodyLoop
    {
        int length, fade;
    };
    BodyLoop bodyLoop() const;
    float bodyReadFolded (int channel, double folded, BodyLoop loop) const;
    float bodyLinear (int channel, double q) const;
    Frame bodyLinearPair (double q) const;
    Frame bodyReadPair (double folded, BodyLoop loop) const;
    void updateCoefficients (FilterCoefficients& fc, float cutoff, float resonance) const;
    float filterStage (int channel, int stage, const FilterCoefficients& fc, float x, bool bandOutput);
    static float filterStep (double& s1, double& s2, double g, double a1, float x, bool bandOutput);

    // The probe's maxima, kept in the form the frame has them (the linear
    // ratio); takeProbe turns them into decibels.
    struct ProbeGathering
    {
        float inputPeak = 0.0f, level = 0.0f, ratio = 0.0f, transientRise = 0.0f;
        int picks = 0, fires = 0;
        float sensitivity = 0.0f;
        int detector = -1; // the detector of the latest frame, -1 before any
    };
    void gatherProbe (const Controls& c, const FrameValues& f, float rise);
    ProbeGathering gathering;

    RateConstants rate;
    PickDetector transient;      // the "Pick transient" detector
    FilterCoefficients mainFilter, formant1, formant2;
    float cutoffBaseX = -1.0f;   // smoothX for which cutoffBase holds
    float cutoffBase = 0.0f;     // 80 * 150^smoothX
    float holdPeriodY = -1.0f;   // smoothY for which holdPeriod holds
    int holdPeriod = 1;
    float pitchSemitones = 0.0f; // semitones for which pitchRatio holds
    double pitchRatio = 1.0;
    float crushY = -1.0f;        // smoothY for which crushLevels holds
    float crushLevels = 0.0f;
    int loopOfLength = -1;       // bodyLength for which loopCache holds
    BodyLoop loopCache {};
    int publishedLength = 0;     // bodyLength for which publishedMs holds
    float publishedMs = 0.0f;

    // A fire in the frame being worked on: its declick glides from the wet
    // output of the frame before, which a run computes only after the frame's
    // triggers, so the voice stage starts it.
    bool firedInFrame = false;

    // The per-frame values of one chunk of a run, handed from stage to stage.
    struct Run
    {
        float gained[2][chunk];  // input after gain and clamp
        float level[chunk], ratio[chunk]; // the level follower's outputs
        float source[2][chunk];  // voice input material per channel
        float wet[2][chunk];     // wet output per channel
        float input[2][chunk];   // the voice's filter input per channel
        float sx[chunk], sy[chunk];
        float envTime[chunk];    // time into the envelope, or -1 where it is silent
        int silentFrom;          // the envelope is silent from this frame to the chunk's end
        float env[chunk];
        float cutoff[chunk];
        float ring[chunk];       // Ring Zap's carrier
        double ringPhase[chunk];
        int holdOld[chunk];
        double g[2][chunk], a1[2][chunk]; // coefficients of the two filter stages
        bool fired[chunk];
    };
    Run run;
};

} // namespace quorvel
