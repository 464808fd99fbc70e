/*
 * Computes a punch effect one stereo frame at a time: it follows the level, detects picks, records
 * the hit into a looping body, and plays that body or the live input through an envelope, a filter
 * and saturation. The stages of process share their state and run in a fixed order, so a pick
 * found early in a frame already shapes that frame's output. Picks, pad touches, pending requests
 * and repeats meet in fire, which restarts envelope and playback without touching the recorded
 * samples. prepare must run before process, because it sizes the history and body buffers.
 */
#include "PlainEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace quorvel::reference
{
namespace
{
// A NaN fails the comparison and becomes lo, so clampTo turns a NaN control into its lower bound;
// std::clamp would pass it on.
inline float atLeast (float v, float lo) { return v > lo ? v : lo; }
inline float atMost (float v, float hi) { return v < hi ? v : hi; }
inline float clampTo (float v, float lo, float hi) { return atMost (atLeast (v, lo), hi); }
// Stops at INT_MAX, since a counter left running for long would otherwise overflow, which is
// undefined for int.
inline int countUp (int n) { return n < INT_MAX ? n + 1 : n; }
} // namespace

void PlainEngine::prepare (double hostRate)
{
    // A NaN rate also fails this test and becomes 8000.
    sampleRate = hostRate > 8000.0 ? hostRate : 8000.0;
    size = static_cast<int> (std::ceil (0.7 * sampleRate)) + 8;
    for (auto& b : history) b.assign (static_cast<std::size_t> (size), 0.0f);
    for (auto& b : body) b.assign (static_cast<std::size_t> (size), 0.0f);
    reset();
}

// Returns to the default state without reallocating: the buffers are moved out before the object
// is overwritten, then cleared and moved back. The overwrite also replaces the detector, so it has
// to be prepared again.
void PlainEngine::reset()
{
    const double rate = sampleRate;
    const int keep = size;
    auto h = std::move (history);
    auto b = std::move (body);
    *this = PlainEngine {};
    sampleRate = rate;
    size = keep;
    for (auto& v : h) std::fill (v.begin(), v.end(), 0.0f);
    for (auto& v : b) std::fill (v.begin(), v.end(), 0.0f);
    history = std::move (h);
    body = std::move (b);
    transient.prepare (sampleRate);
}

void PlainEngine::fire()
{
    envActive = true;
    envTime = 0;
    bodyPos = 0;
    bodyFade = 1;
    // The crossfade starts from the last wet output, so restarting the envelope in mid-punch makes
    // no step. At 48000 Hz it lasts 96 frames.
    declickFrom[0] = lastWet[0];
    declickFrom[1] = lastWet[1];
    declickLeft = static_cast<int> (sampleRate * 0.002);
    ++punchCount;
}

int PlainEngine::captureLength (const Controls& c) const
{
    const double target = sampleRate * static_cast<double> (c.memory) * 0.001;
    // Written as a negation so that a NaN length gives 16 too. The upper bound is checked before
    // the cast, which keeps a huge value from overflowing int.
    if (! (target >= 16.0)) return 16;
    return target >= size - 1 ? size - 1 : static_cast<int> (target);
}

void PlainEngine::beginCapture (const Controls& c)
{
    captureTarget = captureLength (c);
    // A pick is noticed slightly after it starts, so the body opens with a little history: at
    // 48000 Hz and a target of 5760 that is min(1440, 144) = 144 frames, or fewer if less has been
    // heard.
    const int n = std::min ({ captureTarget / 4, static_cast<int> (sampleRate * 0.003), historyFill });
    bodyPeak = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
        {
            // Adding size keeps the index from going negative, as n never exceeds historyFill and
            // so never exceeds size.
            body[ch][k] = history[ch][(writeIndex + size - n + k) % size];
            bodyPeak = std::max (bodyPeak, std::abs (body[ch][k]));
        }
    bodyLength = captureWrite = n;
    captureActive = true;
    bodyValid = n >= 1 && bodyPeak > 1e-6f;
}

void PlainEngine::captureRecent (const Controls& c)
{
    const int n = std::min (captureLength (c), historyFill);
    if (n < 1) return;
    float peak = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
            peak = std::max (peak, std::abs (history[ch][(writeIndex + size - n + k) % size]));
    // Near silence is not worth loading; returning before the copy leaves the body and its flags
    // as they were.
    if (peak < 1e-5f) return;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < n; ++k)
            body[ch][k] = history[ch][(writeIndex + size - n + k) % size];
    bodyLength = n;
    captureActive = false;
    bodyValid = true;
    bodyPos = 0;
}

void PlainEngine::manualTrigger (const Controls& c)
{
    // A touch ends a running capture once it holds 17 frames and punches with what is there. A
    // shorter one carries on, unless the body is not yet valid and captureRecent replaces it from
    // the history.
    if (captureActive && captureWrite >= 17)
    {
        captureActive = false;
        bodyLength = captureWrite;
        bodyPos = 0;
        bodyFade = 1;
    }
    if (! bodyValid) captureRecent (c);
    fire();
}

float PlainEngine::linear (int channel, double q) const
{
    const int n = bodyLength;
    q = std::min (q, static_cast<double> (n - 1));
    // Stopping at n - 2 keeps i + 1 inside the body; at q = n - 1 the fraction is 1 and the last
    // frame comes out exactly. The body must hold at least two frames, which process ensures by
    // asking for three.
    const int i = std::clamp (static_cast<int> (q), 0, n - 2);
    const float f = static_cast<float> (q - i);
    return body[channel][i] * (1.0f - f) + body[channel][i + 1] * f;
}

// Loops the body without a click by blending its tail over its start. With 5760 frames at 48000
// Hz, x is 288 and the loop 5472: position 0 reads frame 5472, the one after the loop's last, and
// by position 288 the start has taken over completely.
float PlainEngine::bodyRead (int channel, double position) const
{
    const int n = bodyLength;
    const int x = std::min (n / 4, static_cast<int> (sampleRate * 0.006));
    const int l = n - x > 2 ? n - x : 2;
    const double p = std::fmod (std::max (position, 0.0), static_cast<double> (l));
    if (x >= 1 && p < x)
    {
        const float w = static_cast<float> (p / x);
        return linear (channel, p + l) * (1.0f - w) + linear (channel, p) * w;
    }
    return linear (channel, p);
}

float PlainEngine::svf (int ch, int stage, float f, float r, float x, bool band)
{
    // Staying below half the sample rate keeps the tangent finite and positive, and the resonance
    // limit below keeps the damping k at 0.195 or more.
    f = atLeast (atMost (f, static_cast<float> (sampleRate * 0.4)), 40.0f);
    const double g = std::tan (static_cast<double> (f) * 3.141592653589793 / sampleRate);
    const double k = 2.0 - 1.9 * static_cast<double> (clampTo (r, 0.0f, 0.95f));
    const double a1 = 1.0 / (1.0 + g * (g + k));
    double& s1 = filterState[ch][stage][0];
    double& s2 = filterState[ch][stage][1];
    const double bp = (s1 + g * (static_cast<double> (x) - s2)) * a1;
    const double lp = s2 + g * bp;
    s1 = 2.0 * bp - s1;
    s2 = 2.0 * lp - s2;
    // One bad value would otherwise stay in the feedback for good, so the state is cleared and the
    // filter starts afresh.
    if (! std::isfinite (s1) || ! std::isfinite (s2))
    {
        s1 = s2 = 0;
        return 0.0f;
    }
    return static_cast<float> (band ? bp : lp);
}

PlainEngine::Frame PlainEngine::process (Frame input, const Controls& c)
{
    // 1. input stage
    float g[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const float gained = input[ch] * c.inputGain;
        // The self-comparison catches a NaN made by the gain, such as zero times infinity; an
        // infinite product is clamped to 4 or -4.
        g[ch] = std::isfinite (input[ch]) && gained == gained ? std::clamp (gained, -4.0f, 4.0f) : 0.0f;
        history[ch][writeIndex] = g[ch];
    }
    // From here on the newest frame sits at writeIndex - 1, which the captures and the delayed
    // read below rely on.
    writeIndex = (writeIndex + 1) % size;
    historyFill = std::min (historyFill + 1, size);

    // 2. level follower
    const float p = std::max (g[0] * g[0], g[1] * g[1]);
    // The fast average (2.5 ms) rises well before the slow one (45 ms), so their ratio jumps at
    // the start of a note and settles near 1 while it holds.
    fastPower = fastPower + (p - fastPower) * static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.0025)));
    slowPower = slowPower + (p - slowPower) * static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.045)));
    const float level = std::sqrt (std::max (fastPower, 0.0f));

    // 3. quiet counter and pick detector
    samplesSincePick = countUp (samplesSincePick);
    quietSamples = level < c.threshold * 0.65f ? countUp (quietSamples) : 0;
    float rise = 0.0f;
    if (c.detector == 1)
    {
        transient.setSensitivity (c.sensitivity);
        rise = transient.process (g[0], g[1], c.threshold);
    }
    else
        transient.suspend();
    // While this is set no pick is detected; it clears after more than 25 ms of quiet. Touches and
    // repeats still fire.
    if (waitForQuiet)
    {
        if (quietSamples > sampleRate * 0.025)
        {
            armed = jumpArmed = true;
            waitForQuiet = false;
        }
    }
    else
    {
        const float ratio = level / std::max (std::sqrt (std::max (slowPower, 0.0f)), 1e-7f);
        const bool quiet = quietSamples > sampleRate * 0.008;
        bool attack;
        if (c.detector == 1) // "Pick transient": the click in the upper bands or the plain jump, armed apart
        {
            if (rise < PickDetector::rearmBelow (c.sensitivity) || quiet) armed = true;
            if (ratio < 1.12f || quiet) jumpArmed = true;
            attack = (armed && rise > PickDetector::riseNeeded (c.sensitivity))
                     || (jumpArmed && ratio > PickDetector::jumpNeeded (c.sensitivity));
        }
        else
        {
            // Arming again needs a ratio below 1.12 or 8 ms of quiet, well under the firing level
            // (2.1 at sensitivity 0.5), so one long rise counts once.
            if (ratio < 1.12f || quiet) armed = true;
            attack = armed && ratio > 2.8f - 1.4f * c.sensitivity;
        }
        const bool loud = attack && level > c.threshold;
        const double guard = sampleRate * static_cast<double> (atLeast (c.retrigger, 8.0f)) * 0.001;
        const bool guarded = samplesSincePick < guard;
        bool stroke = false; // "Pick transient": the strings of one stroke, until its rise has been calm for 20 ms
        if (c.detector == 1)
        {
            sinceBusy = rise > PickDetector::rearmBelow (c.sensitivity) ? 0 : countUp (sinceBusy);
            stroke = sinceBusy < sampleRate * 0.02 && samplesSincePick < 2.0 * guard;
        }
        // Using up the arming here means an attack inside the guard cannot fire later, when the
        // guard ends. With the other detector the arming is kept, and a ratio still high by then
        // does fire.
        if (loud && (guarded || stroke) && c.detector == 1)
            armed = jumpArmed = false; // spent inside the guard or the stroke
        else if (loud && ! guarded)
        {
            beginCapture (c);
            samplesSincePick = 0;
            armed = jumpArmed = false;
            if (c.triggerMode != 2) fire();
        }
    }

    // 4. capture progress
    if (captureActive)
    {
        body[0][captureWrite] = g[0];
        body[1][captureWrite] = g[1];
        ++captureWrite;
        bodyLength = captureWrite;
        if (captureWrite >= captureTarget)
        {
            captureActive = false;
            bodyValid = bodyPeak > 1e-6f;
            bodyPos = 0;
            // Playback moves from the live input to the start of the body, so a 4 ms fade hides
            // the change.
            bodyFade = 0;
        }
        bodyPeak = std::max ({ bodyPeak, std::abs (g[0]), std::abs (g[1]) });
        if (bodyPeak > 1e-6f) bodyValid = true;
    }

    // 5. pad touch; 6. pending trigger
    if (c.touch && ! lastTouch && c.triggerMode != 1)
    {
        manualTrigger (c);
        // The repeat stage below adds 1 in this same frame, so an interval of 12000 frames first
        // fires at frame 11999 after the touch.
        repeatPhase = 0;
    }
    // Updated in every trigger mode, so that a pad already held when the mode changes is not taken
    // for a new touch.
    lastTouch = c.touch;
    if (pendingTrigger)
    {
        pendingTrigger = false;
        manualTrigger (c);
    }

    // 7. held-pad repeat
    if (c.touch && c.repeat && c.triggerMode != 1)
    {
        const double division = c.rate == 0 ? 1.0 : c.rate == 1 ? 0.5 : 0.25;
        const double interval = division * sampleRate * 60.0 / static_cast<double> (clampTo (c.tempo, 30.0f, 300.0f));
        repeatPhase += 1;
        if (repeatPhase >= interval)
        {
            // Keeping the remainder carries the fraction of an interval on. If a tempo change
            // shrinks the interval below the phase, fmod drops the whole intervals passed and only
            // one punch fires.
            repeatPhase = std::fmod (repeatPhase, interval);
            fire();
        }
    }
    else
        repeatPhase = 0;

    // 8. smoothing
    const float k = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.008)));
    smoothX = smoothX + (clampTo (c.x, 0.0f, 1.0f) - smoothX) * k;
    smoothY = smoothY + (clampTo (c.y, 0.0f, 1.0f) - smoothY) * k;

    // 9. envelope
    float env = 0;
    if (envActive)
    {
        env = Engine::envelope (static_cast<float> (envTime), c);
        envTime += 1.0 / sampleRate;
        // Time has already moved on, so the frame that reaches the end is silent; a total of zero
        // ends the envelope in its first frame.
        if (envTime >= static_cast<double> (c.attack + c.hold + c.decay) * 0.001)
        {
            envActive = false;
            env = 0;
        }
    }
    envelopeLevel = env;

    // 10. source
    float semitones = 0;
    if (c.sound == 5) semitones = -24.0f * (1.0f - env) * smoothY;
    else if (c.sound == 1) semitones = 7.0f * env * smoothY;
    const double ratio = std::exp2 (static_cast<double> (semitones) / 12.0);
    const double speed = c.sound == 1 ? ratio * 0.5 : ratio;
    float v[2];
    if (c.source == 1)
    {
        v[0] = g[0];
        v[1] = g[1];
        if (c.sound == 5)
        {
            // The delay runs from 2 to 47 ms, far within the 0.7 s of history.
            const double delay = sampleRate * (0.002 + 0.045 * static_cast<double> ((1.0f - env) * smoothY));
            double pos = (writeIndex - 1) - delay;
            while (pos < 0) pos += size;
            const int i = static_cast<int> (pos) % size;
            const float frac = static_cast<float> (pos - std::floor (pos));
            for (int ch = 0; ch < 2; ++ch)
                v[ch] = history[ch][i] * (1.0f - frac) + history[ch][(i + 1) % size] * frac;
        }
    }
    else if (captureActive)
    {
        v[0] = g[0];
        v[1] = g[1];
    }
    else if (! bodyValid || bodyLength < 3)
        v[0] = v[1] = 0;
    else
    {
        const double at = c.sound == 5 ? (bodyLength - 1) - bodyPos : bodyPos;
        const float bl = bodyRead (0, at), br = bodyRead (1, at);
        const int x = std::min (bodyLength / 4, static_cast<int> (sampleRate * 0.006));
        // Must match the loop length in bodyRead, or the wrap would miss the blended seam.
        const int loop = bodyLength - x > 2 ? bodyLength - x : 2;
        bodyPos = std::fmod (bodyPos + speed, static_cast<double> (loop));
        bodyFade = std::min (bodyFade + static_cast<float> (1.0 / (sampleRate * 0.004)), 1.0f);
        v[0] = g[0] * (1.0f - bodyFade) + bodyFade * bl;
        v[1] = g[1] * (1.0f - bodyFade) + bodyFade * br;
    }

    // 11. tone clocks
    float cutoff = 80.0f * std::pow (150.0f, smoothX) * std::exp2 (env * c.sweep * (1.0f + 3.0f * smoothY));
    cutoff = atLeast (atMost (cutoff, static_cast<float> (sampleRate * 0.38)), 50.0f);
    const double phase = ringPhase + static_cast<double> (50.0f + 1600.0f * (smoothX * smoothX) + 1800.0f * env * smoothY) / sampleRate;
    ringPhase = phase - std::floor (phase);
    // The old count is kept so both channels take a new held sample in the same frame. At 48000 Hz
    // the period goes from 2 frames at smoothY 0 to 32 at smoothY 1.
    const int holdOld = holdCountdown;
    const int period = static_cast<int> (sampleRate / static_cast<double> (18000.0f - 16500.0f * smoothY));
    holdCountdown = (holdOld > 0 ? holdOld : std::max (period, 1)) - 1;

    // 12. voices, saturation, envelope gain, DC blocker, declick
    for (int ch = 0; ch < 2; ++ch)
    {
        float y;
        switch (c.sound)
        {
            case 1: y = svf (ch, 0, cutoff, c.resonance, std::tanh (v[ch] * (1.0f + 3.0f * smoothY)), false); break;
            case 2:
                y = 0.8f * svf (ch, 0, 250.0f + 900.0f * smoothX + 600.0f * env * smoothY, c.resonance, v[ch], true)
                    + 0.55f * svf (ch, 1, 850.0f + 2100.0f * (1.0f - smoothX) + 500.0f * env, c.resonance, v[ch], true);
                break;
            case 3:
                y = svf (ch, 0, cutoff, c.resonance,
                         v[ch] * static_cast<float> (std::sin (2.0 * 3.141592653589793 * ringPhase)) * (1.0f + 2.0f * smoothY), false);
                break;
            case 4:
            {
                float u = heldSample[ch];
                if (holdOld < 1)
                {
                    const float z = v[ch] * (1.0f + 22.0f * smoothY);
                    // The arcsine of a sine is a triangle wave, scaled here to reach 1 and -1, so
                    // louder input folds back instead of clipping.
                    const float folded = static_cast<float> (static_cast<double> (std::asin (std::sin (z))) * 0.636619772);
                    const float levels = std::exp2 (12.0f - 8.0f * smoothY);
                    u = std::round (levels * folded) / levels;
                    heldSample[ch] = u;
                }
                y = svf (ch, 0, cutoff, c.resonance, u, false);
                break;
            }
            default: y = svf (ch, 0, cutoff, c.resonance, v[ch], false); break;
        }
        float w = std::tanh (y * (1.0f + 12.0f * c.drive)) / (1.0f + 1.4f * c.drive);
        w = w * env * (1.0f + 0.35f * c.sweep * env);
        float o = (w - dcIn[ch]) + 0.995f * dcOut[ch];
        dcIn[ch] = w;
        dcOut[ch] = o;
        // Clears the DC blocker's memory so that the next frame can recover; this frame's bad
        // value becomes zero when lastWet is stored.
        if (! std::isfinite (o)) dcIn[ch] = dcOut[ch] = 0.0f;
        if (declickLeft >= 1)
        {
            // Starts at or just under 1 and falls each frame, so a punch begins on the old output
            // and glides to the new one.
            const float a = static_cast<float> (declickLeft / (sampleRate * 0.002));
            o = o * (1.0f - a) + declickFrom[ch] * a;
        }
        lastWet[ch] = std::isfinite (o) ? o : 0.0f;
    }
    // Counted down after both channels, so they share the same crossfade weight.
    if (declickLeft > 0) --declickLeft;

    // 13. status
    bodyReady = bodyValid;
    capturing = captureActive;
    capturedMs = static_cast<float> (bodyLength / sampleRate * 1000.0);

    // 14. mix and output
    Frame out;
    for (int ch = 0; ch < 2; ++ch)
    {
        // The dry part is the raw input, without the input gain, so a non-finite input can still
        // get this far and is turned into silence below.
        const float o = (lastWet[ch] * c.mix + input[ch] * (1.0f - c.mix)) * c.output;
        out[ch] = std::isfinite (o) ? std::clamp (o, -1.0f, 1.0f) : 0.0f;
    }
    return out;
}

} // namespace quorvel::reference
