// Hit memory: the 0.7 s history of the gained input, the remembered hit (the
// "body") with its capture, and the reads the voices play: the looped body,
// forwards or reversed, or the live guitar through Tape Dive's delay.
#pragma once

#include "Controls.h"

#include <array>
#include <vector>

namespace quorvel::stages
{

struct HitMemory
{
    using Frame = std::array<float, 2>;

    std::array<std::vector<float>, 2> history;
    std::array<std::vector<float>, 2> body;
    double sampleRate = 48000.0;
    float fadeStep = 0.0f;   // the body's 4 ms fade in after a fire, per frame
    int preRollLimit = 0;    // 3 ms
    int crossfadeLimit = 0;  // 6 ms
    int writeIndex = 0;
    int historyFill = 0;
    int bodyLength = 0;
    int captureWrite = 0;
    int captureTarget = 0;
    float bodyPeak = 0.0f;
    double bodyPos = 0.0;
    float bodyFade = 1.0f;
    bool captureActive = false;
    bool bodyValid = false;

    // Caches: the pitch ratio for its semitones, the loop for its body length.
    float pitchSemitones = 0.0f;
    double pitchRatio = 1.0;
    struct BodyLoop
    {
        int length, fade;
    };
    int loopOfLength = -1;
    BodyLoop loopCache {};

    // Sizes the four buffers for the rate (message thread); reset() follows.
    void prepare (double sampleRate);
    // Empties them and forgets the hit; the rate's values are made again.
    void reset (double sampleRate);
    int bufferSize() const { return static_cast<int> (history[0].size()); }

    void writeHistory (float left, float right, int size);

    // Starts recording a hit, with up to 3 ms of pre-roll from the history.
    void beginCapture (const Controls& c);
    // Replaces the body at once with the most recent stretch of history.
    void captureRecent (const Controls& c);
    // One frame of a running capture.
    void progress (float left, float right);
    // A manual trigger ends a capture that holds enough to keep.
    void endCaptureForManualTrigger();
    // A fire plays the body from its start, fading in from the live guitar.
    void restart()
    {
        bodyPos = 0.0;
        bodyFade = 1.0f;
    }

    // The voice's raw material for one frame: the body, the live guitar or
    // the tape delay, from the gained input, the envelope and the pad's Y.
    Frame source (const Controls& c, float left, float right, float env, float sy);

    // The looped body at a fractional position. Needs bodyLength >= 3.
    float bodyRead (int channel, double position) const;

private:
    int captureLength (const Controls& c) const;
    float readTapeDelay (int channel, double position) const;
    BodyLoop bodyLoop() const;
    float bodyReadFolded (int channel, double folded, BodyLoop loop) const;
    float bodyLinear (int channel, double q) const;
    Frame bodyLinearPair (double q) const;
    Frame bodyReadPair (double folded, BodyLoop loop) const;
};

} // namespace quorvel::stages
