// A plain, slow transcription of the punch engine's arithmetic, for tests only.
//
// It recomputes every coefficient in every frame, calls every costly function
// every time and keeps no caches. The real engine is free to compute the same
// values more cleverly; the equivalence test requires both to give the same
// bits, frame by frame.
#pragma once

#include "Engine.h"
#include "PickDetector.h"

#include <array>
#include <vector>

namespace quorvel::reference
{

class PlainEngine
{
public:
    using Controls = Engine::Controls;
    using Frame = Engine::Frame;

    void prepare (double hostRate);
    void reset();
    Frame process (Frame input, const Controls& c);

    // Published status, as plain values.
    float envelopeLevel = 0, capturedMs = 0;
    int punchCount = 0;
    bool bodyReady = false, capturing = false;

    bool waitForQuiet = false, pendingTrigger = false;

private:
    void fire();
    int captureLength (const Controls& c) const;
    void beginCapture (const Controls& c);
    void captureRecent (const Controls& c);
    void manualTrigger (const Controls& c);
    float bodyRead (int channel, double position) const;
    float linear (int channel, double q) const;
    float svf (int ch, int stage, float f, float r, float x, bool band);

    double filterState[2][2][2] {};
    std::array<std::vector<float>, 2> history, body;
    double sampleRate = 48000, envTime = 0, bodyPos = 0, ringPhase = 0, repeatPhase = 0;
    int size = 0, writeIndex = 0, historyFill = 0, bodyLength = 0, captureWrite = 0, captureTarget = 0;
    int samplesSincePick = 1000000, sinceBusy = 1000000, quietSamples = 0, declickLeft = 0, holdCountdown = 0;
    float fastPower = 0, slowPower = 0, bodyPeak = 0, smoothX = 0.6f, smoothY = 0.4f, bodyFade = 1;
    bool captureActive = false, bodyValid = false, envActive = false, armed = true, lastTouch = false;
    bool jumpArmed = true;
    float heldSample[2] {}, lastWet[2] {}, declickFrom[2] {}, dcIn[2] {}, dcOut[2] {};
    PickDetector transient; // the "Pick transient" detector is a unit of its own, used as it is
};

} // namespace quorvel::reference
