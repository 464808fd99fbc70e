// The per-frame values of one chunk of a run, handed from stage to stage, and
// the run's audio ports.
#pragma once

namespace quorvel::stages
{

constexpr int chunk = 64; // frames per chunk

struct Ports
{
    const float* inL;
    const float* inR;
    float* outL;
    float* outR; // may be null: the right output is not wanted
};

struct Chunk
{
    float gained[2][chunk];  // input after gain and clamp
    float level[chunk], ratio[chunk]; // the level follower's outputs
    float rise[chunk];       // the "Pick transient" detector's rise (0 with "Level jump")
    float source[2][chunk];  // voice input material per channel
    float wet[2][chunk];     // wet output per channel
    float input[2][chunk];   // the voice's filter input per channel
    float sx[chunk], sy[chunk]; // the smoothed pad
    float envTime[chunk];    // time into the envelope, or -1 where it is silent
    int silentFrom;          // the envelope is silent from this frame to the chunk's end
    float env[chunk];
    float cutoff[chunk];
    float ring[chunk];       // Ring Zap's carrier
    double ringPhase[chunk];
    int holdOld[chunk];      // the sample-and-hold clock before each frame's step
    double g[2][chunk], a1[2][chunk]; // coefficients of the two filter stages
    bool fired[chunk];
};

} // namespace quorvel::stages
