// Envelope: the one-shot curve's segments and shapes, and its clock, which a
// fire starts and which stops by itself at the curve's end.
#pragma once

#include "Chunk.h"
#include "Controls.h"

namespace quorvel::stages
{

struct Envelope
{
    double framePeriod = 0.0;
    double envTime = 0.0; // seconds into the running envelope
    bool envActive = false;

    void reset (double sampleRate);
    void start()
    {
        envActive = true;
        envTime = 0.0;
    }

    // The segment lengths in seconds, after their minimums.
    struct Segments
    {
        float attack, hold, decay, total;
        int shape;
    };
    static Segments segments (const Controls& c);
    static float curve (float t, const Segments& s);

    // The clock from frame `from` to the chunk's end: the time each frame
    // samples the curve at, or -1 where no envelope runs; it notes from which
    // frame on the envelope is silent.
    void clock (int from, int frames, const Controls& c, Chunk& run);
    // The curve over the clock's times, from frame `from` on.
    static void shape (int from, int frames, const Controls& c, Chunk& run);
};

} // namespace quorvel::stages
