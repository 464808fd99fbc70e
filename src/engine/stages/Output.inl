// The output stage's hot code, and the pass that runs the voices' filters and
// the output frame by frame; included by Engine.cpp only.
#pragma once

#include "Output.h"
#include "Voices.h"
#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel::stages
{

inline void Output::reset (double sampleRate)
{
    declickFrames = static_cast<int> (sampleRate * 0.002);
    declickSpan = sampleRate * 0.002;
    declickLeft = 0;
    for (int ch = 0; ch < 2; ++ch)
        lastWet[ch] = declickFrom[ch] = dcIn[ch] = dcOut[ch] = 0.0f;
}

inline void Output::startDeclick()
{
    declickFrom[0] = lastWet[0];
    declickFrom[1] = lastWet[1];
    declickLeft = declickFrames;
}

inline float Output::step (int ch, float w, bool declicking, float weight)
{
    float o = (w - dcIn[ch]) + 0.995f * dcOut[ch];
    dcIn[ch] = w;
    dcOut[ch] = o;
    if (! arithmetic::finite (o)) // like the filters: a blocker that ran away starts again from rest
        dcIn[ch] = dcOut[ch] = 0.0f;

    if (declicking)
        o = o * (1.0f - weight) + declickFrom[ch] * weight;

    return arithmetic::finite (o) ? o : 0.0f;
}

// Written without a branch (std::clamp (o, -1, 1) in two steps beside the
// finite test), so that the mix loop becomes vector code.
inline float Output::mixed (float wet, float dry, const Controls& c)
{
    const float o = (wet * c.mix + dry * (1.0f - c.mix)) * c.output;
    const float raised = o < -1.0f ? -1.0f : o;
    const float clamped = 1.0f < raised ? 1.0f : raised;
    return std::fabs (o) <= std::numeric_limits<float>::max() ? clamped : 0.0f;
}

QUORVEL_INLINE void Output::mix (const Ports& p, int frames, const float* wetL, const float* wetR, const Controls& c)
{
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

// The saturator's tanh, or, where the envelope is exactly zero and the result
// is about to be multiplied by it, a zero of the same sign: tanh keeps the sign
// of its argument, never returns zero for a non-zero one and never overflows
// the division that follows, so the product has the very same bits.
inline float saturation (float a, bool silenced)
{
    return silenced && a == a ? std::copysign (0.0f, a) : std::tanh (a);
}

// The filter recursion, saturation, envelope gain, DC blocker, declick and mix,
// frame by frame, both channels side by side (or the left alone, when both
// are alike). The filters' states form the one long chain of arithmetic from
// frame to frame; the rest of a frame's work (the saturator's tanhf among it)
// hangs off that chain and overlaps with it. A fire starts the declick from
// the wet output of the frame before it. With one channel worked, the right
// output takes the left's wet signal and its own dry one.
template <int channels, bool formants>
struct OutputPass
{
    // One frame, on the filter states the pass keeps in s.
    static QUORVEL_INLINE void frame (Output& out, Chunk& run, int j, double (&s)[2][2][2], float driveGain,
                                      float driveNorm, const Controls& c)
    {
        const float env = run.env[j];
        const float envGain = 1.0f + 0.35f * c.sweep * env;
        if (run.fired[j])
            out.startDeclick();
        const bool declicking = out.declickLeft >= 1;
        const float weight = declicking ? static_cast<float> (out.declickLeft / out.declickSpan) : 0.0f;

        for (int ch = 0; ch < channels; ++ch)
        {
            const float x = run.input[ch][j];
            float y;
            if (formants)
            {
                const float first = Voices::filterStep (s[ch][0][0], s[ch][0][1], run.g[0][j], run.a1[0][j], x, true);
                const float second = Voices::filterStep (s[ch][1][0], s[ch][1][1], run.g[1][j], run.a1[1][j], x, true);
                y = 0.8f * first + 0.55f * second;
            }
            else
                y = Voices::filterStep (s[ch][0][0], s[ch][0][1], run.g[0][j], run.a1[0][j], x, false);

            const float w = saturation (y * driveGain, env == 0.0f) / driveNorm;
            out.lastWet[ch] = out.step (ch, w * env * envGain, declicking, weight);
            run.wet[ch][j] = out.lastWet[ch];
        }
        if (channels == 1)
            out.lastWet[1] = out.lastWet[0];
        if (out.declickLeft > 0)
            --out.declickLeft;
    }

    // Whether every frame of the chunk brings the pass the same inputs as the
    // one before it: no fire, no declick, the same filter input, envelope and
    // coefficients, bit for bit.
    static QUORVEL_INLINE bool still (const Output& out, const Chunk& run, int frames)
    {
        const auto repeats = [frames] (const auto* a) { return std::memcmp (a + 1, a, sizeof (*a) * static_cast<std::size_t> (frames - 1)) == 0; };
        // The filter input first: it differs at once wherever a guitar plays.
        if (frames < 2 || out.declickLeft != 0)
            return false;
        for (int ch = 0; ch < channels; ++ch)
            if (! arithmetic::sameBits (run.input[ch][1], run.input[ch][0]) || ! repeats (run.input[ch]))
                return false;
        if (! repeats (run.env) || ! repeats (run.g[0]) || ! repeats (run.a1[0]))
            return false;
        if (formants && ! (repeats (run.g[1]) && repeats (run.a1[1])))
            return false;
        return std::find (run.fired, run.fired + frames, true) == run.fired + frames;
    }

    static QUORVEL_INLINE void over (Voices& voices, Output& out, Chunk& run, const Ports& p, int frames, const Controls& c)
    {
        double s[2][2][2];
        std::memcpy (s, voices.filterState, sizeof s);
        const float driveGain = Voices::driveGain (c);
        const float driveNorm = Voices::driveNorm (c);

        // A still chunk (at rest on silence, typically): a frame is a function
        // of the filters' and the blocker's states and of its own inputs alone.
        // Where the inputs repeat from frame to frame and the first frame
        // leaves the states with their bits unchanged, every later frame does
        // the same and gives the same wet output: the rest of the chunk is a copy.
        int j = 0;
        if (still (out, run, frames))
        {
            double before[2][2][2];
            std::memcpy (before, s, sizeof s);
            const float inBefore[2] = { out.dcIn[0], out.dcIn[1] }, outBefore[2] = { out.dcOut[0], out.dcOut[1] };
            frame (out, run, 0, s, driveGain, driveNorm, c);
            j = 1;
            bool unchanged = true;
            for (int ch = 0; ch < channels; ++ch)
                unchanged = unchanged && std::memcmp (before[ch], s[ch], sizeof s[ch]) == 0
                            && arithmetic::sameBits (inBefore[ch], out.dcIn[ch])
                            && arithmetic::sameBits (outBefore[ch], out.dcOut[ch]);
            if (unchanged)
            {
                for (int ch = 0; ch < channels; ++ch)
                    std::fill (run.wet[ch] + 1, run.wet[ch] + frames, run.wet[ch][0]);
                j = frames;
                ++out.stillChunks;
            }
        }
        for (; j < frames; ++j)
            frame (out, run, j, s, driveGain, driveNorm, c);
        std::memcpy (voices.filterState, s, sizeof s);

        // The mix, in a loop of its own that becomes vector code.
        Output::mix (p, frames, run.wet[0], run.wet[channels - 1], c);
    }
};

} // namespace quorvel::stages
