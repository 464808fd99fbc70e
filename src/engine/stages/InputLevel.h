// Input and level: the input's gain and guard, and the follower whose 2.5 ms
// RMS level (and its ratio to the 45 ms one) the detectors listen to.
#pragma once

#include "Chunk.h"

namespace quorvel::stages
{

struct InputLevel
{
    float fastCoefficient = 0.0f, slowCoefficient = 0.0f;
    float fastPower = 0.0f, slowPower = 0.0f;

    void reset (double sampleRate);

    // One input sample after gain and clamp; a non-finite one becomes 0.
    static float gained (float input, float gain);
    // The power of the louder channel, and the follower's two powers after it.
    static float framePower (float left, float right);
    void follow (float power, float& fast, float& slow) const;
    // The 2.5 ms RMS level, and its ratio to the 45 ms one that tells an attack.
    static float levelOf (float fast);
    static float ratioOf (float level, float slow);

    // The chunk's gained input, level and ratio.
    void filter (const Ports& p, int frames, float gain, Chunk& run);
};

} // namespace quorvel::stages
