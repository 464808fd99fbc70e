// Tests only: the engine's stage units and its rate, for tests that look at
// (or set up) the state behind what the engine does.
#pragma once

#include "Engine.h"

namespace quorvel
{

struct EngineInside
{
    stages::InputLevel& input;
    stages::Triggers& triggers;
    stages::HitMemory& memory;
    stages::Envelope& envelope;
    stages::Tone& tone;
    stages::Voices& voices;
    stages::Output& output;
    double& sampleRate;

    explicit EngineInside (Engine& e)
        : input (e.input), triggers (e.triggers), memory (e.memory), envelope (e.envelopeStage), tone (e.tone),
          voices (e.voices), output (e.output), sampleRate (e.sampleRate)
    {
    }
};

namespace test
{
inline EngineInside inside (Engine& e) { return EngineInside (e); }
// Reading a const engine: the references are only read.
inline EngineInside inside (const Engine& e) { return EngineInside (const_cast<Engine&> (e)); }
} // namespace test

} // namespace quorvel
