// Output: the DC blocker after the saturator, the 2 ms declick glide after a
// fire, the still-chunk copy at rest, and the mix of wet and dry.
#pragma once

#include "Chunk.h"
#include "Controls.h"

namespace quorvel::stages
{

struct Output
{
    float dcIn[2] {}, dcOut[2] {};
    float lastWet[2] {};      // the wet output of the latest frame
    float declickFrom[2] {};  // the wet output the declick glides from
    int declickLeft = 0;
    int declickFrames = 0;    // 2 ms
    double declickSpan = 0.0; // 2 ms, in frames
    long stillChunks = 0;     // chunks copied from their first frame (tests read it)

    void reset (double sampleRate);

    // The wet output glides for 2 ms from the value it had in the frame before
    // the fire to the new punch.
    void startDeclick();

    // One frame of a channel: DC blocker, declick crossfade and guard.
    float step (int ch, float w, bool declicking, float weight);

    // The output sample: wet over dry, the output level, clamped to -1..1.
    static float mixed (float wet, float dry, const Controls& c);
    // The chunk's mix into the ports.
    static void mix (const Ports& p, int frames, const float* wetL, const float* wetR, const Controls& c);
};

} // namespace quorvel::stages
