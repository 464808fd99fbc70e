// Voices: what each of the six voices feeds its filter (Rubber Bass's drive,
// Ring Zap's carrier, Broken Circuit's sample and hold with fold and crush),
// the trapezoidal state-variable filters, and the saturator's drive.
#pragma once

#include "Chunk.h"
#include "Controls.h"

namespace quorvel::stages
{

struct Voices
{
    double filterState[2][2][2] {}; // [channel][stage][s1, s2]
    float heldSample[2] {};
    float crushY = -1.0f;           // smoothY for which crushLevels holds
    float crushLevels = 0.0f;

    void reset();

    // The filter input of one channel over the chunk (run.input).
    void input (int ch, int frames, const Controls& c, Chunk& run);

    // Broken Circuit's fold and crush: a triangle fold into -1..1, quantised
    // to 4096 down to 16 steps.
    float crush (float v, float sy);

    // One filter stage's step; returns the low- or band-pass output. A stage
    // that runs away clears itself and gives silence.
    static float filterStep (double& s1, double& s2, double g, double a1, float x, bool bandOutput);

    // The saturator's gain before the tanh and the level it is divided by.
    static float driveGain (const Controls& c) { return 1.0f + 12.0f * c.drive; }
    static float driveNorm (const Controls& c) { return 1.0f + 1.4f * c.drive; }
};

} // namespace quorvel::stages
