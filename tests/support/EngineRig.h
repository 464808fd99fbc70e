// One prepared engine, its controls and a frame clock, for tests that play a
// short scene into the engine and look at what it did frame by frame.
#pragma once

#include "Engine.h"
#include "EngineInside.h"

using quorvel::test::inside;

namespace quorvel::test
{

struct EngineRig
{
    Engine engine;
    Engine::Controls controls;
    Engine::Frame out {};
    int frame = 0; // frames processed so far

    explicit EngineRig (double rate = 48000.0) { engine.prepare (rate); }

    // Processes one frame; true when the pick detector fired in it (the
    // detector is the only thing that sets the pick counter back to zero).
    bool step (float left, float right)
    {
        out = engine.process ({ left, right }, controls);
        ++frame;
        return inside (engine).triggers.samplesSincePick == 0;
    }
    bool step (float mono = 0.0f) { return step (mono, mono); }

    // Processes silent frames; returns how many picks were detected.
    int silence (int frames)
    {
        int picks = 0;
        for (int i = 0; i < frames; ++i)
            picks += step() ? 1 : 0;
        return picks;
    }

    int punches() const { return engine.punchCount.load(); }
};

} // namespace quorvel::test
