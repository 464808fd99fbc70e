// The punch engine: called per run of frames under one control snapshot
// (processBlock), or per stereo frame (process, a run of one: the same bits).
//
// The engine listens to the guitar, catches each pick attack, records the hit
// (the "body"), and on every trigger fires a one-shot envelope that plays a
// punch voice made from the body or the live guitar, mixed over the dry signal.
//
// Why it is shaped like this:
// - The work is a chain of stage units (stages/), each owning its state:
//   input and level, triggers, hit memory, envelope, tone, voices, output. A
//   run is cut into chunks of up to 64 frames. Within a chunk the control
//   stages go frame by frame, in their order (the order is part of the sound:
//   later steps see what earlier ones did in the same frame); everything after
//   them runs one stage at a time over the chunk, so that the costly library
//   calls of different frames overlap instead of waiting for each other.
// - A stage that changes another's state does not reach into it: it returns
//   what happened (a pick, a fire) and the engine applies it.
// - Every formula is written once; process() is a run of one frame. The plain
//   frame-by-frame transcription the tests compare against lives with them.
// - Nothing here depends on a framework; the standard library only, so the
//   engine builds, tests and benchmarks on its own.
// - All memory is sized in prepare(); processBlock() never allocates, locks or
//   calls the system. Bad values are guarded where they are used (non-finite
//   input becomes 0, runaway filters clear themselves, the output is clamped).
// - The arithmetic is fixed to the bit: every value keeps the precision its
//   formula gives it. Values that depend only on the sample rate are computed
//   once per preparation, and costly functions are reused while their argument
//   repeats exactly, which gives the same bits as recomputing them.
// - The hot code exists in two copies, for the x86-64 baseline and for SSE4.1,
//   with the same bits (internal/CpuCopies.h).
#pragma once

#include "Controls.h"
#include "Probe.h"
#include "Status.h"
#include "stages/Chunk.h"
#include "stages/Envelope.h"
#include "stages/HitMemory.h"
#include "stages/InputLevel.h"
#include "stages/Output.h"
#include "stages/Tone.h"
#include "stages/Triggers.h"
#include "stages/Voices.h"

#include <array>

namespace quorvel
{

class Engine : public Choices, public Status
{
public:
    using Controls = quorvel::Controls;
    using Frame = std::array<float, 2>;

    Engine();

    // Sets the sample rate (at least 8000 Hz), sizes the four 0.7 s buffers and
    // resets. Message thread, while no audio runs.
    void prepare (double hostRate);

    // Forgets everything but the sample rate and the buffer sizes.
    void reset();

    // The rate the engine runs at: the host's, or 8000 Hz where it was lower.
    double rate() const { return sampleRate; }

    // One stereo frame. Audio thread only, after prepare().
    Frame process (Frame input, const Controls& controls);

    // A run of frames under one Controls record, worked stage by stage over
    // chunks of up to `chunk` frames. Every output sample has the bits
    // process() gives frame by frame. inR may be inL (a doubled mono guitar);
    // outR may be null (the right output is not wanted); outputs may be the
    // inputs. The published status is stored once per chunk, with the values
    // of its last frame.
    void processBlock (const float* inL, const float* inR, float* outL, float* outR, int frames,
                       const Controls& controls);
    static constexpr int chunk = stages::chunk;

    // Requests, posted on the audio thread between runs. A press of PUNCH
    // NOW fires in the next frame; a panic forgets everything and then waits
    // for the guitar to fall quiet before it listens for picks again.
    void requestPunch() { triggers.pendingTrigger = true; }
    void panic();
    bool waitingForQuiet() const { return triggers.waitForQuiet; }

    // What the detector heard since the last call, and a fresh start. Audio
    // thread only; it costs the hot path a few comparisons per frame.
    Probe takeProbe() { return triggers.takeProbe(); }

    // The envelope curve: pure, shared with the editor's preview.
    static float envelope (float t, const Controls& controls);

    // Whether the processor can run the hot code's SSE4.1 copy.
    static bool processorHasSse41();

private:
    friend struct EngineCopies;
    friend struct EngineInside;

    void blockBaseline (stages::Ports p, int frames, const Controls& c);
    void blockSse41 (stages::Ports p, int frames, const Controls& c);
    void runBlock (stages::Ports p, int frames, const Controls& c);
    void runChunk (const stages::Ports& p, int frames, const Controls& c);
    void controlStage (const stages::Ports& p, int frames, const Controls& c);
    void fire();
    bool channelsAlike (int frames) const;
    void mirrorLeftChannel();
    void publishStatus();

    double sampleRate = 48000.0;
    bool useSse41 = processorHasSse41(); // the hot code's copy this engine runs

    stages::InputLevel input;
    stages::Triggers triggers;
    stages::HitMemory memory;
    stages::Envelope envelopeStage;
    stages::Tone tone;
    stages::Voices voices;
    stages::Output output;

    // A fire in the frame being worked on (the output stage starts its
    // declick from the frame before's wet output).
    bool firedInFrame = false;
    int publishedLength = 0; // bodyLength for which publishedMs holds
    float publishedMs = 0.0f;

    stages::Chunk run; // the per-frame values of one chunk, handed from stage to stage
};

} // namespace quorvel
