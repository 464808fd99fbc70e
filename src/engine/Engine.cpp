#include "Engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

// The x86-64 baseline lacks SSE4.1; the hot code gets a second copy built for
// it. Everything that copy inlines is compiled for SSE4.1 too; whatever it
// calls stays baseline code, so nothing runs on a processor that lacks it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_SSE41_COPY 1
#define QUORVEL_SSE41 __attribute__ ((target ("sse4.1")))
#else
#define QUORVEL_SSE41_COPY 0
#define QUORVEL_SSE41
#endif
#define QUORVEL_INLINE inline __attribute__ ((always_inline))

namespace quorvel
{

namespace
{
constexpr float piF = 3.1415927f;
constexpr double piD = 3.141592653589793;

// Comparisons written so that a NaN falls to the bound: for every ordinary
// value they are exactly std::max / std::min / std::clamp.
inline float atLeast (float v, float lo) { return v > lo ? v : lo; }
inline float atMost (float v, float hi) { return v < hi ? v : hi; }
inline float clampTo (float v, float lo, float hi) { return atMost (atLeast (v, lo), hi); }

inline bool finite (float v) { return std::isfinite (v); }
inline bool finite (double v) { return std::isfinite (v); }

// fmod (a, period) for a >= 0, exactly: fmod returns a itself below one
// period, and a - period is exact below two (the two are within a factor of
// two of each other). Anything else takes the library call.
inline double wrapOnce (double a, double period)
{
    if (a >= 0.0 && a < period) return a;
    if (a >= period && a < 2.0 * period) return a - period;
    return std::fmod (a, period);
}

// The sign of a zero must survive where a value is replaced by an exact zero.
inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// The saturator's tanh, or, where the envelope is exactly zero and the result
// is about to be multiplied by it, a zero of the same sign: tanh keeps the sign
// of its argument, never returns zero for a non-zero one and never overflows
// the division that follows, so the product has the very same bits.
inline float saturation (float a, bool silenced)
{
    return silenced && a == a ? std::copysign (0.0f, a) : std::tanh (a);
}

// A frame counter that stops at the top of its range instead of wrapping.
inline int countUp (int n) { return n < INT_MAX ? n + 1 : n; }

// One-pole smoothing coefficient for a time constant in seconds, formed in
// double and rounded to float.
inline float onePole (double rate, double seconds)
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (rate * seconds)));
}
} // namespace

Engine::Engine()
{
    updateRateConstants();
}

void Engine::prepare (double hostRate)
{
    // A NaN rate takes the floor too.
    sampleRate = hostRate > 8000.0 ? hostRate : 8000.0;
    const auto size = static_cast<std::size_t> (std::ceil (0.7 * sampleRate)) + 8;
    for (auto* buffers : { &history, &body })
        for (auto& b : *buffers)
            b.assign (size, 0.0f);
    transient.prepare (sampleRate);

    reset();
}

void Engine::updateRateConstants()
{
    rate.fastCoefficient = onePole (sampleRate, 0.0025);
    rate.slowCoefficient = onePole (sampleRate, 0.045);
    rate.smoothCoefficient = onePole (sampleRate, 0.008);
    rate.fadeStep = static_cast<float> (1.0 / (sampleRate * 0.004));
    rate.cutoffCeiling = static_cast<float> (sampleRate * 0.38);
    rate.filterCeiling = static_cast<float> (sampleRate * 0.4);
    rate.quietForRearm = sampleRate * 0.008;
    rate.quietForResume = sampleRate * 0.025;
    rate.declickFrames = static_cast<int> (sampleRate * 0.002);
    rate.preRollLimit = static_cast<int> (sampleRate * 0.003);
    rate.crossfadeLimit = static_cast<int> (sampleRate * 0.006);
    rate.declickSpan = sampleRate * 0.002;
    rate.framePeriod = 1.0 / sampleRate;
}

void Engine::reset()
{
    // Every preparation ends here, also one that writes sampleRate and sizes
    // the buffers itself, so the values derived from the rate are made here.
    updateRateConstants();

    for (auto* buffers : { &history, &body })
        for (auto& b : *buffers)
            std::fill (b.begin(), b.end(), 0.0f);

    for (auto& channel : filterState)
        for (auto& stage : channel)
            stage[0] = stage[1] = 0.0;

    envTime = bodyPos = ringPhase = repeatPhase = 0.0;
    writeIndex = historyFill = bodyLength = captureWrite = captureTarget = 0;
    samplesSincePick = 1000000;
    quietSamples = declickLeft = holdCountdown = 0;
    fastPower = slowPower = bodyPeak = 0.0f;
    smoothX = 0.6f;
    smoothY = 0.4f;
    bodyFade = 1.0f;
    captureActive = bodyValid = envActive = firedInFrame = false;
    armed = jumpArmed = true;
    waitForQuiet = lastTouch = pendingTrigger = false;
    for (int ch = 0; ch < 2; ++ch)
        heldSample[ch] = lastWet[ch] = declickFrom[ch] = dcIn[ch] = dcOut[ch] = 0.0f;

    // The caches hold no state of the sound, but a new preparation may change
    // what their keys mean, so they start empty.
    mainFilter = formant1 = formant2 = FilterCoefficients {};
    cutoffBaseX = holdPeriodY = crushY = -1.0f;
    pitchSemitones = 0.0f;
    pitchRatio = 1.0;
    publishedLength = 0;
    publishedMs = 0.0f;
    transient.reset();
    loopOfLength = -1;
    gathering = ProbeGathering {};

    envelopeLevel.store (0.0f, std::memory_order_release);
    capturedMs.store (0.0f, std::memory_order_release);
    punchCount.store (0, std::memory_order_release);
    bodyReady.store (false, std::memory_order_release);
    capturing.store (false, std::memory_order_release);
}

bool Engine::processorHasSse41()
{
#if QUORVEL_SSE41_COPY
    __builtin_cpu_init();
    return __builtin_cpu_supports ("sse4.1");
#else
    return false;
#endif
}

Engine::Frame Engine::process (Frame input, const Controls& c)
{
    if (history[0].empty()) // never prepared: stay silent rather than crash
        return { 0.0f, 0.0f };
#if QUORVEL_SSE41_COPY
    if (useSse41)
        return processSse41 (input, c);
#endif
    return processBaseline (input, c);
}

Engine::Frame Engine::processBaseline (Frame input, const Controls& c) { return processFrame (input, c); }

QUORVEL_SSE41 Engine::Frame Engine::processSse41 (Frame input, const Controls& c) { return processFrame (input, c); }

QUORVEL_INLINE Engine::Frame Engine::processFrame (Frame input, const Controls& c)
{
    FrameValues f;
    frontSteps (input, c, f);
    envelopeStep (c, f);
    sourceStep (c, f, smoothY);
    toneClocks (c, f);
    voices (c, f);
    publishStatus();
    return mixOutput (input, c);
}

//==============================================================================
// Input, detection and triggers

QUORVEL_INLINE void Engine::frontSteps (const Frame& input, const Controls& c, FrameValues& f)
{
    inputStage (input, c, f);
    levelFollower (f);
    triggerSteps (c, f);
    smoothControls (c);
}

// The steps between the level follower and the pad smoothing: detection,
// capture and the three triggers, in their order.
QUORVEL_INLINE void Engine::triggerSteps (const Controls& c, FrameValues& f)
{
    pickDetector (c, f);
    captureProgress (f);
    padTouch (c);
    pendingRequest (c);
    heldRepeat (c);
}

// One input sample after gain and clamp. A NaN gain would slip through the
// clamp; it is treated like a non-finite sample.
inline float Engine::gainedSample (float input, float gain)
{
    // Written without a branch, so that the staged path's loop over a chunk
    // becomes vector code.
    const float gained = input * gain;
    const float raised = gained < -4.0f ? -4.0f : gained; // std::clamp (gained, -4, 4), in two steps
    const float clamped = 4.0f < raised ? 4.0f : raised;
    const bool keep = (std::fabs (input) <= std::numeric_limits<float>::max()) & (gained == gained);
    return keep ? clamped : 0.0f;
}

inline void Engine::writeHistory (float left, float right, int size)
{
    history[0][writeIndex] = left;
    history[1][writeIndex] = right;
    if (++writeIndex == size)
        writeIndex = 0;
    historyFill = std::min (historyFill + 1, size);
}

inline void Engine::inputStage (const Frame& input, const Controls& c, FrameValues& f)
{
    for (int ch = 0; ch < 2; ++ch)
        f.gained[ch] = gainedSample (input[ch], c.inputGain);
    writeHistory (f.gained[0], f.gained[1], bufferSize());
}

// The power of the louder channel, and the follower's two powers after it.
inline float Engine::framePower (float left, float right) { return std::max (left * left, right * right); }

inline void Engine::followPower (float p) { followPower (p, fastPower, slowPower); }

inline void Engine::followPower (float p, float& fast, float& slow) const
{
    fast = fast + (p - fast) * rate.fastCoefficient;
    slow = slow + (p - slow) * rate.slowCoefficient;
}

// The 2.5 ms RMS level, and its ratio to the 45 ms one that tells an attack.
inline float Engine::levelOf (float fast) { return std::sqrt (std::max (fast, 0.0f)); }

inline float Engine::ratioOf (float level, float slow) { return level / std::max (std::sqrt (std::max (slow, 0.0f)), 1e-7f); }

inline void Engine::levelFollower (FrameValues& f)
{
    followPower (framePower (f.gained[0], f.gained[1]));
    f.level = levelOf (fastPower);
    f.ratio = ratioOf (f.level, slowPower);
}

inline void Engine::pickDetector (const Controls& c, FrameValues& f)
{
    samplesSincePick = countUp (samplesSincePick);
    quietSamples = f.level < c.threshold * 0.65f ? countUp (quietSamples) : 0;

    // The transient detector follows the signal in every frame it is chosen,
    // also while a panic waits for quiet.
    const bool byTransient = c.detector == pickTransient;
    const float rise = byTransient ? transient.process (f.gained[0], f.gained[1], c.threshold) : 0.0f;
    if (! byTransient)
        transient.suspend();
    gatherProbe (c, f, rise);

    if (waitForQuiet)
    {
        if (quietSamples > rate.quietForResume)
        {
            armed = jumpArmed = true;
            waitForQuiet = false;
        }
        return;
    }

    const float ratio = f.ratio;
    const bool quiet = quietSamples > rate.quietForRearm;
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
                          && f.level > c.threshold
                          && samplesSincePick >= sampleRate * static_cast<double> (atLeast (c.retrigger, 8.0f)) * 0.001;
    if (! detected)
        return;

    beginCapture (c);
    ++gathering.picks;
    samplesSincePick = 0;
    armed = jumpArmed = false;
    if (c.triggerMode != padsOnly)
        fire();
}

// Maxima of values the frame has anyway; NaN never reaches them (the input is
// guarded, and the comparisons keep the old value).
inline void Engine::gatherProbe (const Controls& c, const FrameValues& f, float rise)
{
    auto& g = gathering;
    g.inputPeak = atLeast (atLeast (std::fabs (f.gained[0]), std::fabs (f.gained[1])), g.inputPeak);
    g.level = atLeast (f.level, g.level);
    if (c.detector == pickTransient)
        g.transientRise = atLeast (rise, g.transientRise);
    else
        g.ratio = atLeast (f.ratio, g.ratio);
    g.sensitivity = c.sensitivity;
    g.detector = c.detector;
}

Probe Engine::takeProbe()
{
    const auto& g = gathering;
    Probe p;
    p.inputPeak = g.inputPeak;
    p.level = g.level;
    const float jumpRise = g.ratio > 1.0f ? 20.0f * std::log10 (g.ratio) : 0.0f;
    p.rise = atLeast (atLeast (jumpRise, g.transientRise), 0.0f);
    if (g.detector == pickTransient)
        p.needed = PickDetector::riseNeeded (g.sensitivity);
    else if (g.detector >= 0)
        p.needed = 20.0f * std::log10 (atLeast (2.8f - 1.4f * g.sensitivity, 1.0f));
    p.picks = g.picks;
    p.fires = g.fires;
    gathering = ProbeGathering {};
    return p;
}

inline void Engine::captureProgress (const FrameValues& f)
{
    if (! captureActive)
        return;

    body[0][captureWrite] = f.gained[0];
    body[1][captureWrite] = f.gained[1];
    bodyLength = ++captureWrite;

    if (captureWrite >= captureTarget)
    {
        captureActive = false;
        bodyValid = bodyPeak > 1e-6f;
        bodyPos = 0.0;
        bodyFade = 0.0f;
    }

    bodyPeak = std::max ({ bodyPeak, std::abs (f.gained[0]), std::abs (f.gained[1]) });
    if (bodyPeak > 1e-6f)
        bodyValid = true;
}

inline void Engine::endCaptureForManualTrigger()
{
    // Too short a capture runs on: there is nothing worth keeping yet.
    if (captureActive && captureWrite >= 17)
    {
        captureActive = false;
        bodyLength = captureWrite;
        bodyPos = 0.0;
        bodyFade = 1.0f;
    }
}

inline void Engine::manualTrigger (const Controls& c)
{
    endCaptureForManualTrigger();
    if (! bodyValid)
        captureRecent (c);
    fire();
}

inline void Engine::padTouch (const Controls& c)
{
    if (c.touch && ! lastTouch && c.triggerMode != picksOnly)
    {
        manualTrigger (c);
        repeatPhase = 0.0;
    }
    lastTouch = c.touch;
}

inline void Engine::pendingRequest (const Controls& c)
{
    if (! pendingTrigger)
        return;
    pendingTrigger = false;
    manualTrigger (c);
}

inline void Engine::heldRepeat (const Controls& c)
{
    if (! (c.touch && c.repeat && c.triggerMode != picksOnly))
    {
        repeatPhase = 0.0;
        return;
    }

    const double division = c.rate == 0 ? 1.0 : c.rate == 1 ? 0.5 : 0.25;
    const double interval = division * sampleRate * 60.0 / static_cast<double> (clampTo (c.tempo, 30.0f, 300.0f));
    repeatPhase += 1.0;
    if (repeatPhase >= interval)
    {
        repeatPhase = std::fmod (repeatPhase, interval);
        fire();
    }
}

inline void Engine::fire()
{
    envActive = true;
    envTime = 0.0;
    bodyPos = 0.0;
    bodyFade = 1.0f;
    firedInFrame = true; // the voice stage starts the declick
    ++gathering.fires;
    punchCount.fetch_add (1, std::memory_order_relaxed);
}

// The wet output glides for 2 ms from the value it had in the frame before
// the fire to the new punch.
inline void Engine::startDeclick()
{
    declickFrom[0] = lastWet[0];
    declickFrom[1] = lastWet[1];
    declickLeft = rate.declickFrames;
}

//==============================================================================
// Hit capture

int Engine::captureLength (const Controls& c) const
{
    // Truncation of anything below 16 (or of a NaN) gives 16; the buffer's
    // last slot is never used, so the body stays shorter than the history.
    const double target = sampleRate * static_cast<double> (c.memory) * 0.001;
    const int longest = bufferSize() - 1;
    if (! (target >= 16.0))
        return 16;
    return target >= longest ? longest : static_cast<int> (target);
}

void Engine::beginCapture (const Controls& c)
{
    const int size = bufferSize();
    captureTarget = captureLength (c);
    const int n = std::min ({ captureTarget / 4, rate.preRollLimit, historyFill });

    bodyPeak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
        {
            const float s = history[ch][(writeIndex + size - n + k) % size];
            body[ch][k] = s;
            bodyPeak = std::max (bodyPeak, std::abs (s));
        }

    bodyLength = captureWrite = n;
    captureActive = true;
    bodyValid = n >= 1 && bodyPeak > 1e-6f;
}

void Engine::captureRecent (const Controls& c)
{
    const int size = bufferSize();
    const int n = std::min (captureLength (c), historyFill);
    if (n < 1)
        return;

    const int first = (writeIndex + size - n) % size;
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
            peak = std::max (peak, std::abs (history[ch][(first + k) % size]));
    if (peak < 1e-5f)
        return;

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
            body[ch][k] = history[ch][(first + k) % size];

    bodyLength = n;
    captureActive = false;
    bodyValid = true;
    bodyPos = 0.0;
}

//==============================================================================
// Pad smoothing and the envelope

inline float Engine::smoothed (float s, float target, float k) { return s + (target - s) * k; }

inline void Engine::smoothControls (const Controls& c)
{
    const float k = rate.smoothCoefficient;
    smoothX = smoothed (smoothX, clampTo (c.x, 0.0f, 1.0f), k);
    smoothY = smoothed (smoothY, clampTo (c.y, 0.0f, 1.0f), k);
}

inline Engine::Segments Engine::segments (const Controls& c)
{
    const float a = atLeast (c.attack * 0.001f, 0.001f);
    const float h = atLeast (c.hold * 0.001f, 0.0f);
    const float d = atLeast (c.decay * 0.001f, 0.02f);
    return { a, h, d, (a + h) + d, c.shape };
}

float Engine::envelope (float t, const Controls& c)
{
    return curve (t, segments (c));
}

QUORVEL_INLINE float Engine::curve (float t, const Segments& s)
{
    const float a = s.attack, h = s.hold, d = s.decay, total = s.total;

    if (t < 0.0f || t >= total || t != t)
        return 0.0f;

    if (s.shape == reverseSwell)
    {
        const float p = t / total;
        if (p < 0.88f)
            return std::pow (p / 0.88f, 1.5f);
        // (1 - 0.88f) / 0.12f rounds to a hair above 1: the curve stays in 0..1.
        return clampTo ((1.0f - p) / 0.12f, 0.0f, 1.0f);
    }

    if (t < a) return t / a;
    if (t < a + h) return 1.0f;

    // t >= a + h, but (t - a) - h can still round to a hair below zero.
    const float x = atLeast (((t - a) - h) / d, 0.0f);
    switch (s.shape)
    {
        case hardGate:
            return x < 0.8f ? 1.0f : std::max ((1.0f - x) / 0.2f, 0.0f);

        case doubleKnock:
        {
            const float first = (1.0f - x) * std::exp (-7.0f * x);
            float second = 0.0f;
            if (x >= 0.45f)
            {
                const float y = x - 0.45f;
                second = (1.0f - x) * std::exp (-9.0f * y) * std::min (y / 0.025f, 1.0f) / 0.55f;
            }
            return std::min (first + second, 1.0f);
        }

        case roundPunch:
            return 0.5f * std::cos (piF * x) + 0.5f;

        default:
            return std::pow (1.0f - x, 3.0f);
    }
}

inline void Engine::envelopeStep (const Controls& c, FrameValues& f)
{
    float env = 0.0f;
    if (envActive)
    {
        env = envelope (static_cast<float> (envTime), c);
        envTime += rate.framePeriod;
        if (envTime >= static_cast<double> (c.attack + c.hold + c.decay) * 0.001)
        {
            envActive = false;
            env = 0.0f;
        }
    }
    f.env = env;
    envelopeLevel.store (env, std::memory_order_release);
}

//==============================================================================
// Sound source and body playback

inline float Engine::readTapeDelay (int channel, double position) const
{
    const int size = bufferSize();
    const auto& h = history[channel];
    const int i = static_cast<int> (position) % size;
    const int next = i + 1 == size ? 0 : i + 1;
    const float frac = static_cast<float> (position - std::floor (position));
    return h[i] * (1.0f - frac) + h[next] * frac;
}

QUORVEL_INLINE void Engine::sourceStep (const Controls& c, FrameValues& f, float sy)
{
    float semitones = 0.0f;
    if (c.sound == tapeDive) semitones = -24.0f * (1.0f - f.env) * sy;
    else if (c.sound == rubberBass) semitones = 7.0f * f.env * sy;
    // The ratio is kept while its argument repeats exactly (always, for most
    // voices: exp2 of zero is one).
    if (semitones != pitchSemitones)
    {
        pitchSemitones = semitones;
        pitchRatio = std::exp2 (static_cast<double> (semitones) / 12.0);
    }
    const double ratio = pitchRatio;
    const double speed = c.sound == rubberBass ? ratio * 0.5 : ratio;

    if (c.source == 1)
    {
        f.source = f.gained;
        if (c.sound == tapeDive)
        {
            const double delay = sampleRate * (0.002 + 0.045 * static_cast<double> ((1.0f - f.env) * sy));
            const double size = bufferSize();
            double position = (writeIndex - 1) - delay;
            while (position < 0.0)
                position += size;
            for (int ch = 0; ch < 2; ++ch)
                f.source[ch] = readTapeDelay (ch, position);
        }
        return;
    }

    if (captureActive)
    {
        f.source = f.gained;
        return;
    }

    if (! bodyValid || bodyLength < 3)
    {
        f.source = { 0.0f, 0.0f };
        return;
    }

    const double readAt = c.sound == tapeDive ? (bodyLength - 1) - bodyPos : bodyPos;
    if (bodyLength != loopOfLength)
    {
        loopOfLength = bodyLength;
        loopCache = bodyLoop();
    }
    const BodyLoop loop = loopCache;
    const double folded = wrapOnce (std::max (readAt, 0.0), loop.length);
    const Frame b = bodyReadPair (folded, loop);

    bodyPos = wrapOnce (bodyPos + speed, loop.length);
    bodyFade = std::min (bodyFade + rate.fadeStep, 1.0f);

    f.source[0] = f.gained[0] * (1.0f - bodyFade) + bodyFade * b[0];
    f.source[1] = f.gained[1] * (1.0f - bodyFade) + bodyFade * b[1];
}

inline float Engine::bodyLinear (int channel, double q) const
{
    const int n = bodyLength;
    q = std::min (q, static_cast<double> (n - 1));
    const int i = std::clamp (static_cast<int> (q), 0, n - 2);
    const float frac = static_cast<float> (q - i);
    const auto& b = body[channel];
    return b[i] * (1.0f - frac) + b[i + 1] * frac;
}

inline Engine::BodyLoop Engine::bodyLoop() const
{
    // The loop runs over the first N - X samples; the last X, at most 6 ms,
    // fade out over the start of every pass while the head fades in.
    const int n = bodyLength;
    const int fade = std::min (n / 4, rate.crossfadeLimit);
    return { n - fade > 2 ? n - fade : 2, fade };
}

inline float Engine::bodyReadFolded (int channel, double p, BodyLoop loop) const
{
    if (loop.fade >= 1 && p < loop.fade)
    {
        const float w = static_cast<float> (p / loop.fade);
        return bodyLinear (channel, p + loop.length) * (1.0f - w) + bodyLinear (channel, p) * w;
    }
    return bodyLinear (channel, p);
}

// Both channels at once: one index and weight, two buffers.
inline Engine::Frame Engine::bodyLinearPair (double q) const
{
    const int n = bodyLength;
    q = std::min (q, static_cast<double> (n - 1));
    const int i = std::clamp (static_cast<int> (q), 0, n - 2);
    const float frac = static_cast<float> (q - i);
    const float* l = body[0].data();
    const float* r = body[1].data();
    return { l[i] * (1.0f - frac) + l[i + 1] * frac, r[i] * (1.0f - frac) + r[i + 1] * frac };
}

inline Engine::Frame Engine::bodyReadPair (double p, BodyLoop loop) const
{
    if (loop.fade >= 1 && p < loop.fade)
    {
        const float w = static_cast<float> (p / loop.fade);
        const Frame tail = bodyLinearPair (p + loop.length), head = bodyLinearPair (p);
        return { tail[0] * (1.0f - w) + head[0] * w, tail[1] * (1.0f - w) + head[1] * w };
    }
    return bodyLinearPair (p);
}

float Engine::bodyRead (int channel, double position) const
{
    const BodyLoop loop = bodyLoop();
    return bodyReadFolded (channel, wrapOnce (std::max (position, 0.0), loop.length), loop);
}

//==============================================================================
// Voices, filters and output

// The sweep in octaves, and the cutoff it gives over the pad's base.
inline float Engine::sweepOctaves (float sy, float env, float sweep) { return env * sweep * (1.0f + 3.0f * sy); }

inline float Engine::cutoffFor (float sx, float octaves)
{
    if (sx != cutoffBaseX)
    {
        cutoffBaseX = sx;
        cutoffBase = 80.0f * std::pow (150.0f, sx);
    }
    const float cutoff = cutoffBase * (octaves == 0.0f ? 1.0f : std::exp2 (octaves));
    return atLeast (atMost (cutoff, rate.cutoffCeiling), 50.0f);
}

inline float Engine::cutoffAt (float sx, float sy, float env, const Controls& c)
{
    return cutoffFor (sx, sweepOctaves (sy, env, c.sweep));
}

// The carrier's phase step in cycles per frame.
inline double Engine::ringIncrement (float sx, float sy, float env, double sampleRate)
{
    const float ringHz = 50.0f + 1600.0f * (sx * sx) + 1800.0f * env * sy;
    return static_cast<double> (ringHz) / sampleRate;
}

inline double Engine::nextRingPhase (double from, double increment)
{
    const double phase = from + increment;
    // The carrier moves less than a cycle per frame: its wrap is a subtraction,
    // exact, with the very value phase - floor (phase) gives.
    if (phase > 0.0 && phase < 1.0)
        return phase;
    if (phase >= 1.0 && phase < 2.0)
        return phase - 1.0;
    return phase - std::floor (phase);
}

inline void Engine::advanceRing (double increment) { ringPhase = nextRingPhase (ringPhase, increment); }

inline void Engine::ringStep (float sx, float sy, float env) { advanceRing (ringIncrement (sx, sy, env, sampleRate)); }

// Advances the sample-and-hold clock; returns the count before the step.
inline int Engine::holdStep (float sy)
{
    const int old = holdCountdown;
    if (sy != holdPeriodY)
    {
        holdPeriodY = sy;
        holdPeriod = std::max (static_cast<int> (sampleRate / static_cast<double> (18000.0f - 16500.0f * sy)), 1);
    }
    holdCountdown = (old > 0 ? old : holdPeriod) - 1;
    return old;
}

inline void Engine::toneClocks (const Controls& c, FrameValues& f)
{
    f.cutoff = cutoffAt (smoothX, smoothY, f.env, c);
    ringStep (smoothX, smoothY, f.env);
    f.holdOld = holdStep (smoothY);
}

inline void Engine::updateCoefficients (FilterCoefficients& fc, float cutoff, float resonance) const
{
    const float fLimited = atLeast (atMost (cutoff, rate.filterCeiling), 40.0f);
    const float r = clampTo (resonance, 0.0f, 0.95f);
    if (fLimited == fc.cutoff && r == fc.resonance)
        return;
    fc.cutoff = fLimited;
    fc.resonance = r;
    fc.g = std::tan (static_cast<double> (fLimited) * piD / sampleRate);
    fc.k = 2.0 - 1.9 * static_cast<double> (r);
    fc.a1 = 1.0 / (1.0 + fc.g * (fc.g + fc.k));
}

// One trapezoidal state-variable filter stage; returns the low- or band-pass
// output. A stage that runs away clears itself and gives silence.
inline float Engine::filterStep (double& s1, double& s2, double g, double a1, float x, bool bandOutput)
{
    const double band = (s1 + g * (static_cast<double> (x) - s2)) * a1;
    const double low = s2 + g * band;
    s1 = 2.0 * band - s1;
    s2 = 2.0 * low - s2;
    if (! finite (s1) || ! finite (s2))
    {
        s1 = s2 = 0.0;
        return 0.0f;
    }
    return static_cast<float> (bandOutput ? band : low);
}

inline float Engine::filterStage (int channel, int stage, const FilterCoefficients& fc, float x, bool bandOutput)
{
    return filterStep (filterState[channel][stage][0], filterState[channel][stage][1], fc.g, fc.a1, x, bandOutput);
}

// Broken Circuit's fold and crush: a triangle fold into -1..1, quantised to
// 4096 down to 16 steps.
inline float Engine::crush (float v, float sy)
{
    const float z = v * (1.0f + 22.0f * sy);
    const float folded = static_cast<float> (static_cast<double> (std::asin (std::sin (z))) * 0.636619772);
    if (sy != crushY)
    {
        crushY = sy;
        crushLevels = std::exp2 (12.0f - 8.0f * sy);
    }
    return std::round (crushLevels * folded) / crushLevels;
}

// DC blocker, declick crossfade and guard: the channel's wet output.
inline float Engine::wetAfterBlocker (int ch, float w, bool declicking, float weight)
{
    float o = (w - dcIn[ch]) + 0.995f * dcOut[ch];
    dcIn[ch] = w;
    dcOut[ch] = o;
    if (! finite (o)) // like the filters: a blocker that ran away starts again from rest
        dcIn[ch] = dcOut[ch] = 0.0f;

    if (declicking)
        o = o * (1.0f - weight) + declickFrom[ch] * weight;

    return finite (o) ? o : 0.0f;
}

QUORVEL_INLINE void Engine::voices (const Controls& c, const FrameValues& f)
{
    const float sx = smoothX, sy = smoothY, env = f.env;
    if (firedInFrame)
    {
        firedInFrame = false;
        startDeclick();
    }

    // Values shared by both channels.
    VoiceFrame shared;
    switch (c.sound)
    {
        case talkingKnuckle:
            updateCoefficients (formant1, 250.0f + 900.0f * sx + 600.0f * env * sy, c.resonance);
            updateCoefficients (formant2, 850.0f + 2100.0f * (1.0f - sx) + 500.0f * env, c.resonance);
            break;
        case ringZap:
            shared.ring = static_cast<float> (std::sin (2.0 * piD * ringPhase));
            updateCoefficients (mainFilter, f.cutoff, c.resonance);
            break;
        default:
            updateCoefficients (mainFilter, f.cutoff, c.resonance);
            break;
    }
    shared.driveGain = 1.0f + 12.0f * c.drive;
    shared.driveNorm = 1.0f + 1.4f * c.drive;
    shared.envGain = 1.0f + 0.35f * c.sweep * env;
    if (declickLeft >= 1)
        shared.declickWeight = static_cast<float> (declickLeft / rate.declickSpan);

    // A doubled mono guitar makes both channels alike, sample for sample and
    // state for state; the right channel then needs no arithmetic of its own.
    const bool alike = channelsAlike (f);
    voiceChannel (0, c, f, shared);
    if (alike)
        mirrorLeftChannel();
    else
        voiceChannel (1, c, f, shared);

    if (declickLeft > 0)
        --declickLeft;
}

inline bool Engine::channelsAlike (const FrameValues& f) const
{
    return sameBits (f.source[0], f.source[1])
           && std::memcmp (filterState[0], filterState[1], sizeof filterState[0]) == 0
           && sameBits (heldSample[0], heldSample[1]) && sameBits (dcIn[0], dcIn[1])
           && sameBits (dcOut[0], dcOut[1]) && sameBits (declickFrom[0], declickFrom[1]);
}

inline void Engine::mirrorLeftChannel()
{
    std::memcpy (filterState[1], filterState[0], sizeof filterState[0]);
    heldSample[1] = heldSample[0];
    dcIn[1] = dcIn[0];
    dcOut[1] = dcOut[0];
    lastWet[1] = lastWet[0];
}

QUORVEL_INLINE void Engine::voiceChannel (int ch, const Controls& c, const FrameValues& f, const VoiceFrame& shared)
{
    const float sy = smoothY, env = f.env;
    const float v = f.source[ch];
    float y;
    switch (c.sound)
    {
        case rubberBass:
            y = filterStage (ch, 0, mainFilter, std::tanh (v * (1.0f + 3.0f * sy)), false);
            break;
        case talkingKnuckle:
            y = 0.8f * filterStage (ch, 0, formant1, v, true) + 0.55f * filterStage (ch, 1, formant2, v, true);
            break;
        case ringZap:
            y = filterStage (ch, 0, mainFilter, v * shared.ring * (1.0f + 2.0f * sy), false);
            break;
        case brokenCircuit:
        {
            // Sample and hold, fold and crush: a new value on the first frame
            // of every hold period.
            if (f.holdOld < 1)
                heldSample[ch] = crush (v, sy);
            y = filterStage (ch, 0, mainFilter, heldSample[ch], false);
            break;
        }
        default: // resonant punch, tape dive and anything unknown
            y = filterStage (ch, 0, mainFilter, v, false);
            break;
    }

    float w = saturation (y * shared.driveGain, env == 0.0f) / shared.driveNorm;
    w = w * env * shared.envGain;

    lastWet[ch] = wetAfterBlocker (ch, w, declickLeft >= 1, shared.declickWeight);
}

inline void Engine::publishStatus()
{
    bodyReady.store (bodyValid, std::memory_order_release);
    capturing.store (captureActive, std::memory_order_release);
    if (bodyLength != publishedLength)
    {
        publishedLength = bodyLength;
        publishedMs = static_cast<float> (bodyLength / sampleRate * 1000.0);
    }
    capturedMs.store (publishedMs, std::memory_order_release);
}

namespace
{
// Written without a branch (std::clamp (o, -1, 1) in two steps beside the
// finite test), so that the staged path's mix loop becomes vector code.
inline float mixed (float wet, float dry, const Engine::Controls& c)
{
    const float o = (wet * c.mix + dry * (1.0f - c.mix)) * c.output;
    const float raised = o < -1.0f ? -1.0f : o;
    const float clamped = 1.0f < raised ? 1.0f : raised;
    return std::fabs (o) <= std::numeric_limits<float>::max() ? clamped : 0.0f;
}
} // namespace

inline Engine::Frame Engine::mixOutput (const Frame& input, const Controls& c) const
{
    return { mixed (lastWet[0], input[0], c), mixed (lastWet[1], input[1], c) };
}

//==============================================================================
// The staged path: a run of frames under one Controls record, chunk by chunk.
//
// Only the control stage goes frame by frame through the same steps as
// process(): input, level, detection and capture, triggers, smoothing, the
// body read. Everything after it depends only on what that stage leaves per
// frame (the source pair, the smoothed pad, the envelope, the fires) and on
// its own running state, so it runs as one loop per stage, in which the
// library calls of different frames do not wait for each other.

void Engine::processBlock (const float* inL, const float* inR, float* outL, float* outR, int frames,
                           const Controls& c)
{
    if (frames <= 0)
        return;
    if (history[0].empty()) // never prepared: stay silent rather than crash
    {
        std::fill (outL, outL + frames, 0.0f);
        if (outR != nullptr)
            std::fill (outR, outR + frames, 0.0f);
        return;
    }
    const Ports p { inL, inR, outL, outR };
#if QUORVEL_SSE41_COPY
    if (useSse41)
        return blockSse41 (p, frames, c);
#endif
    blockBaseline (p, frames, c);
}

void Engine::blockBaseline (Ports p, int frames, const Controls& c) { runBlock (p, frames, c); }

QUORVEL_SSE41 void Engine::blockSse41 (Ports p, int frames, const Controls& c) { runBlock (p, frames, c); }

QUORVEL_INLINE void Engine::runBlock (Ports p, int frames, const Controls& controls)
{
    // A copy of its own, which no store to the engine's buffers can touch: the
    // compiler may keep its fields in registers across the frames.
    const Controls c = controls;
    for (int done = 0; done < frames;)
    {
        const int n = std::min (chunk, frames - done);
        runChunk ({ p.inL + done, p.inR + done, p.outL + done, p.outR != nullptr ? p.outR + done : nullptr }, n, c);
        done += n;
    }
}

QUORVEL_INLINE void Engine::runChunk (Ports p, int frames, const Controls& c)
{
    controlStage (p, frames, c);
    envelopeLevel.store (run.env[frames - 1], std::memory_order_release);
    publishStatus();

    clockStage (frames, c);
    coefficientStage (frames, c);

    // A doubled mono guitar keeps both channels alike, sample for sample and
    // state for state: the right channel then needs no arithmetic of its own.
    const int channels = runChannelsAlike (frames) ? 1 : 2;
    for (int ch = 0; ch < channels; ++ch)
        voiceInputStage (ch, frames, c);
    const bool formants = c.sound == talkingKnuckle;
    if (channels == 1)
        formants ? outputStage<1, true> (p, frames, c) : outputStage<1, false> (p, frames, c);
    else
        formants ? outputStage<2, true> (p, frames, c) : outputStage<2, false> (p, frames, c);
    if (channels == 1)
    {
        std::memcpy (filterState[1], filterState[0], sizeof filterState[0]);
        heldSample[1] = heldSample[0];
        dcIn[1] = dcIn[0];
        dcOut[1] = dcOut[0];
    }
}

QUORVEL_INLINE void Engine::controlStage (const Ports& p, int frames, const Controls& c)
{
    // The input, the level and the pad's smoothing depend on nothing the
    // triggers do: they run ahead over the chunk, each as its own loop.
    inputLevelStage (p, frames, c);
    smoothingStage (frames, c);

    // The source of these two voices follows the envelope, so its values are
    // needed inside this stage: they are computed ahead as if no fire came, and
    // again from a fire onward. For the other voices they wait for the stage's end.
    const bool early = c.sound == rubberBass || c.sound == tapeDive;
    envelopeClock (0, frames, c);
    if (early)
        envelopeCurve (0, frames, c);

    const int size = bufferSize();
    for (int j = 0; j < frames; ++j)
    {
        FrameValues f;
        f.gained = { run.gained[0][j], run.gained[1][j] };
        f.level = run.level[j];
        f.ratio = run.ratio[j];
        writeHistory (f.gained[0], f.gained[1], size);
        triggerSteps (c, f);

        run.fired[j] = firedInFrame;
        if (firedInFrame)
        {
            firedInFrame = false;
            envelopeClock (j, frames, c);
            if (early)
                envelopeCurve (j, frames, c);
        }

        f.env = early ? run.env[j] : 0.0f;
        sourceStep (c, f, run.sy[j]);
        run.source[0][j] = f.source[0];
        run.source[1][j] = f.source[1];
    }

    if (! early)
        envelopeCurve (0, frames, c);
}

// The input stage's gain and guard and the level follower for the chunk: the
// follower's recursion alone goes frame by frame, the rest in vector loops.
QUORVEL_INLINE void Engine::inputLevelStage (const Ports& p, int frames, const Controls& c)
{
    const float gain = c.inputGain;
    float* gl = run.gained[0];
    float* gr = run.gained[1];
    float* power = run.level;
    for (int j = 0; j < frames; ++j)
    {
        gl[j] = gainedSample (p.inL[j], gain);
        gr[j] = gainedSample (p.inR[j], gain);
    }
    for (int j = 0; j < frames; ++j)
        power[j] = framePower (gl[j], gr[j]);
    // The two powers after each frame, kept in the arrays the level and the
    // ratio then take their places in.
    // (On locals: the arrays' stores cannot touch them, so they stay in
    // registers.)
    float* slow = run.ratio;
    float fastNow = fastPower, slowNow = slowPower;
    for (int j = 0; j < frames; ++j)
    {
        followPower (power[j], fastNow, slowNow);
        power[j] = fastNow;
        slow[j] = slowNow;
    }
    fastPower = fastNow;
    slowPower = slowNow;
    for (int j = 0; j < frames; ++j)
    {
        const float level = levelOf (power[j]);
        power[j] = level;
        slow[j] = ratioOf (level, slow[j]);
    }
}

// The pad's smoothing for the chunk. Once a frame leaves both smoothed values
// with their bits unchanged, every later frame of the run does too (the same
// step of the same values under the same settings), so the rest is a copy.
QUORVEL_INLINE void Engine::smoothingStage (int frames, const Controls& c)
{
    const float k = rate.smoothCoefficient;
    const float tx = clampTo (c.x, 0.0f, 1.0f), ty = clampTo (c.y, 0.0f, 1.0f);
    float sx = smoothX, sy = smoothY;
    int j = 0;
    while (j < frames)
    {
        const float nx = smoothed (sx, tx, k), ny = smoothed (sy, ty, k);
        const bool settled = sameBits (nx, sx) && sameBits (ny, sy);
        sx = nx;
        sy = ny;
        run.sx[j] = sx;
        run.sy[j] = sy;
        ++j;
        if (settled)
            break;
    }
    for (; j < frames; ++j)
    {
        run.sx[j] = sx;
        run.sy[j] = sy;
    }
    smoothX = sx;
    smoothY = sy;
}

// The envelope's clock from frame `from` to the end of the chunk, as the
// envelope step runs it: the time each frame samples the curve at, or -1 where
// no envelope runs.
QUORVEL_INLINE void Engine::envelopeClock (int from, int frames, const Controls& c)
{
    const double end = static_cast<double> (c.attack + c.hold + c.decay) * 0.001;
    int j = from;
    for (; j < frames && envActive; ++j)
    {
        float t = static_cast<float> (envTime);
        envTime += rate.framePeriod;
        if (envTime >= end)
        {
            envActive = false;
            t = -1.0f;
        }
        run.envTime[j] = t;
    }
    // Once it has ended it stays silent, until a fire starts it again.
    run.silentFrom = j;
    for (; j < frames; ++j)
        run.envTime[j] = -1.0f;
}

QUORVEL_INLINE void Engine::envelopeCurve (int from, int frames, const Controls& c)
{
    const Segments s = segments (c);
    const int silent = std::max (from, std::min (run.silentFrom, frames));
    for (int j = from; j < silent; ++j)
        run.env[j] = run.envTime[j] < 0.0f ? 0.0f : curve (run.envTime[j], s);
    std::fill (run.env + silent, run.env + frames, 0.0f);
}

// The ring phase and the sample-and-hold clock, then the ring carrier.
QUORVEL_INLINE void Engine::clockStage (int frames, const Controls& c)
{
    // The pure parts first, as vector loops: the sweep in octaves (Talking
    // Knuckle has no main filter) and the carrier's phase steps, each kept in
    // the array its running result then takes the place of.
    const bool mainFilterCutoffs = c.sound != talkingKnuckle;
    const float sweep = c.sweep;
    const double frameRate = sampleRate;
    if (mainFilterCutoffs)
        for (int j = 0; j < frames; ++j)
            run.cutoff[j] = sweepOctaves (run.sy[j], run.env[j], sweep);
    for (int j = 0; j < frames; ++j)
        run.ringPhase[j] = ringIncrement (run.sx[j], run.sy[j], run.env[j], frameRate);

    // Then the running values: the cutoffs (the sweep's exp2f of one frame
    // need not wait for another's), the ring phase and the hold clock.
    // The same pad and sweep as the frame before give its cutoff again.
    if (mainFilterCutoffs)
    {
        float lastOctaves = 0.0f;
        for (int j = 0; j < frames; ++j)
        {
            const float octaves = run.cutoff[j];
            if (j > 0 && run.sx[j] == run.sx[j - 1] && octaves == lastOctaves)
                run.cutoff[j] = run.cutoff[j - 1];
            else
                run.cutoff[j] = cutoffFor (run.sx[j], octaves);
            lastOctaves = octaves;
        }
    }
    double phase = ringPhase;
    for (int j = 0; j < frames; ++j)
    {
        phase = nextRingPhase (phase, run.ringPhase[j]);
        run.ringPhase[j] = phase;
        run.holdOld[j] = holdStep (run.sy[j]);
    }
    ringPhase = phase;
    if (c.sound == ringZap)
        for (int j = 0; j < frames; ++j)
            run.ring[j] = static_cast<float> (std::sin (2.0 * piD * run.ringPhase[j]));
}

// The filters' coefficients for the run, from the cutoffs of the clock stage:
// the tangents, each reused while its cutoff repeats exactly.
QUORVEL_INLINE void Engine::coefficientStage (int frames, const Controls& c)
{
    if (c.sound == talkingKnuckle)
    {
        for (int j = 0; j < frames; ++j)
        {
            const float sx = run.sx[j], sy = run.sy[j], env = run.env[j];
            // The same pad and envelope as the frame before: the same cutoffs.
            if (j == 0 || sx != run.sx[j - 1] || sy != run.sy[j - 1] || env != run.env[j - 1])
            {
                updateCoefficients (formant1, 250.0f + 900.0f * sx + 600.0f * env * sy, c.resonance);
                updateCoefficients (formant2, 850.0f + 2100.0f * (1.0f - sx) + 500.0f * env, c.resonance);
            }
            run.g[0][j] = formant1.g;
            run.a1[0][j] = formant1.a1;
            run.g[1][j] = formant2.g;
            run.a1[1][j] = formant2.a1;
        }
        return;
    }
    // A cutoff that repeats the frame before's finds the coefficients made
    // for it already: the update is skipped, not only its tangent.
    for (int j = 0; j < frames; ++j)
    {
        if (j == 0 || run.cutoff[j] != run.cutoff[j - 1])
            updateCoefficients (mainFilter, run.cutoff[j], c.resonance);
        run.g[0][j] = mainFilter.g;
        run.a1[0][j] = mainFilter.a1;
    }
}

QUORVEL_INLINE bool Engine::runChannelsAlike (int frames) const
{
    return std::memcmp (run.source[0], run.source[1], sizeof (float) * static_cast<std::size_t> (frames)) == 0
           && std::memcmp (filterState[0], filterState[1], sizeof filterState[0]) == 0
           && sameBits (heldSample[0], heldSample[1]) && sameBits (dcIn[0], dcIn[1])
           && sameBits (dcOut[0], dcOut[1]) && sameBits (declickFrom[0], declickFrom[1])
           && sameBits (lastWet[0], lastWet[1]);
}

// What each voice feeds its filter.
QUORVEL_INLINE void Engine::voiceInputStage (int ch, int frames, const Controls& c)
{
    const float* v = run.source[ch];
    float* x = run.input[ch];
    switch (c.sound)
    {
        case rubberBass:
            for (int j = 0; j < frames; ++j)
                x[j] = std::tanh (v[j] * (1.0f + 3.0f * run.sy[j]));
            break;
        case ringZap:
            for (int j = 0; j < frames; ++j)
                x[j] = v[j] * run.ring[j] * (1.0f + 2.0f * run.sy[j]);
            break;
        case brokenCircuit:
        {
            float held = heldSample[ch];
            for (int j = 0; j < frames; ++j)
            {
                if (run.holdOld[j] < 1)
                    held = crush (v[j], run.sy[j]);
                x[j] = held;
            }
            heldSample[ch] = held;
            break;
        }
        default:
            std::memcpy (x, v, sizeof (float) * static_cast<std::size_t> (frames));
            break;
    }
}

// One frame of the output stage, on the filter states the stage keeps in s.
template <int channels, bool formants>
QUORVEL_INLINE void Engine::outputFrame (int j, double (&s)[2][2][2], float driveGain, float driveNorm, const Controls& c)
{
    const float env = run.env[j];
    const float envGain = 1.0f + 0.35f * c.sweep * env;
    if (run.fired[j])
        startDeclick();
    const bool declicking = declickLeft >= 1;
    const float weight = declicking ? static_cast<float> (declickLeft / rate.declickSpan) : 0.0f;

    for (int ch = 0; ch < channels; ++ch)
    {
        const float x = run.input[ch][j];
        float y;
        if (formants)
        {
            const float first = filterStep (s[ch][0][0], s[ch][0][1], run.g[0][j], run.a1[0][j], x, true);
            const float second = filterStep (s[ch][1][0], s[ch][1][1], run.g[1][j], run.a1[1][j], x, true);
            y = 0.8f * first + 0.55f * second;
        }
        else
            y = filterStep (s[ch][0][0], s[ch][0][1], run.g[0][j], run.a1[0][j], x, false);

        const float w = saturation (y * driveGain, env == 0.0f) / driveNorm;
        lastWet[ch] = wetAfterBlocker (ch, w * env * envGain, declicking, weight);
        run.wet[ch][j] = lastWet[ch];
    }
    if (channels == 1)
        lastWet[1] = lastWet[0];
    if (declickLeft > 0)
        --declickLeft;
}

// Whether every frame of the chunk brings the output stage the same inputs as
// the one before it: no fire, no declick, the same filter input, envelope and
// coefficients, bit for bit.
template <int channels, bool formants>
QUORVEL_INLINE bool Engine::stillChunk (int frames) const
{
    const auto repeats = [frames] (const auto* a) { return std::memcmp (a + 1, a, sizeof (*a) * static_cast<std::size_t> (frames - 1)) == 0; };
    // The filter input first: it differs at once wherever a guitar plays.
    if (frames < 2 || declickLeft != 0)
        return false;
    for (int ch = 0; ch < channels; ++ch)
        if (! sameBits (run.input[ch][1], run.input[ch][0]) || ! repeats (run.input[ch]))
            return false;
    if (! repeats (run.env) || ! repeats (run.g[0]) || ! repeats (run.a1[0]))
        return false;
    if (formants && ! (repeats (run.g[1]) && repeats (run.a1[1])))
        return false;
    return std::find (run.fired, run.fired + frames, true) == run.fired + frames;
}

// The filter recursion, saturation, envelope gain, DC blocker, declick and mix,
// frame by frame, both channels side by side. The filters' states form the
// one long chain of arithmetic from frame to frame; the rest of a frame's work
// (the saturator's tanhf among it) hangs off that chain and overlaps with it.
// A fire starts the declick from the wet output of the frame before it. With
// one channel worked, the right output takes the left's wet signal and its own
// dry one.
template <int channels, bool formants>
QUORVEL_INLINE void Engine::outputStage (const Ports& p, int frames, const Controls& c)
{
    double s[2][2][2];
    std::memcpy (s, filterState, sizeof s);
    const float driveGain = 1.0f + 12.0f * c.drive;
    const float driveNorm = 1.0f + 1.4f * c.drive;

    // A still chunk (at rest on silence, typically): a frame is a function of
    // the filters' and the blocker's states and of its own inputs alone. Where
    // the inputs repeat from frame to frame and the first frame leaves the
    // states with their bits unchanged, every later frame does the same and
    // gives the same wet output: the rest of the chunk is a copy.
    int j = 0;
    if (stillChunk<channels, formants> (frames))
    {
        double before[2][2][2];
        std::memcpy (before, s, sizeof s);
        const float inBefore[2] = { dcIn[0], dcIn[1] }, outBefore[2] = { dcOut[0], dcOut[1] };
        outputFrame<channels, formants> (0, s, driveGain, driveNorm, c);
        j = 1;
        bool unchanged = true;
        for (int ch = 0; ch < channels; ++ch)
            unchanged = unchanged && std::memcmp (before[ch], s[ch], sizeof s[ch]) == 0
                        && sameBits (inBefore[ch], dcIn[ch]) && sameBits (outBefore[ch], dcOut[ch]);
        if (unchanged)
        {
            for (int ch = 0; ch < channels; ++ch)
                std::fill (run.wet[ch] + 1, run.wet[ch] + frames, run.wet[ch][0]);
            j = frames;
            ++stillChunks;
        }
    }
    for (; j < frames; ++j)
        outputFrame<channels, formants> (j, s, driveGain, driveNorm, c);
    std::memcpy (filterState, s, sizeof s);

    // The mix, in a loop of its own that becomes vector code.
    const float* wetL = run.wet[0];
    const float* wetR = run.wet[channels - 1];
    if (p.outR == nullptr)
        for (int j = 0; j < frames; ++j)
            p.outL[j] = mixed (wetL[j], p.inL[j], c);
    else
        for (int j = 0; j < frames; ++j)
        {
            // Both dry samples are read before either output is written: an
            // output may be either input.
            const float dryL = p.inL[j], dryR = p.inR[j];
            const float outL = mixed (wetL[j], dryL, c);
            const float outR = mixed (wetR[j], dryR, c);
            p.outL[j] = outL;
            p.outR[j] = outR;
        }
}

} // namespace quorvel
