#include "Engine.h"

#include "internal/Arithmetic.h"
#include "internal/CpuCopies.h"
#include "stages/Envelope.inl"
#include "stages/HitMemory.inl"
#include "stages/InputLevel.inl"
#include "stages/Output.inl"
#include "stages/Tone.inl"
#include "stages/Triggers.inl"
#include "stages/Voices.inl"

#include <algorithm>
#include <cstring>

namespace quorvel
{

using namespace stages;

Engine::Engine()
{
    reset();
}

void Engine::prepare (double hostRate)
{
    // A NaN rate takes the floor too.
    sampleRate = hostRate > 8000.0 ? hostRate : 8000.0;
    memory.prepare (sampleRate);
    triggers.prepare (sampleRate);
    reset();
}

void Engine::reset()
{
    // Every preparation ends here, also one that writes sampleRate and sizes
    // the buffers itself, so the values derived from the rate are made here.
    input.reset (sampleRate);
    triggers.reset (sampleRate);
    memory.reset (sampleRate);
    envelopeStage.reset (sampleRate);
    tone.reset (sampleRate);
    voices.reset();
    output.reset (sampleRate);
    firedInFrame = false;
    publishedLength = 0;
    publishedMs = 0.0f;

    envelopeLevel.store (0.0f, std::memory_order_release);
    capturedMs.store (0.0f, std::memory_order_release);
    punchCount.store (0, std::memory_order_release);
    bodyReady.store (false, std::memory_order_release);
    capturing.store (false, std::memory_order_release);
}

void Engine::panic()
{
    reset();
    triggers.waitForQuiet = true;
}

float Engine::envelope (float t, const Controls& c)
{
    return Envelope::curve (t, Envelope::segments (c));
}

bool Engine::processorHasSse41()
{
#if QUORVEL_SSE41_COPY
    __builtin_cpu_init();
    return __builtin_cpu_supports ("sse4.1");
#else
    return false;
#endif
}

// One frame is a run of one frame: every formula exists once, in the stages.
Engine::Frame Engine::process (Frame in, const Controls& c)
{
    Frame out;
    processBlock (&in[0], &in[1], &out[0], &out[1], 1, c);
    return out;
}

void Engine::processBlock (const float* inL, const float* inR, float* outL, float* outR, int frames,
                           const Controls& c)
{
    if (frames <= 0)
        return;
    if (memory.bufferSize() == 0) // never prepared: stay silent rather than crash
    {
        std::fill (outL, outL + frames, 0.0f);
        if (outR != nullptr)
            std::fill (outR, outR + frames, 0.0f);
        return;
    }
    const Ports p { inL, inR, outL, outR };
#if QUORVEL_SSE41_COPY
    if (useSse41)
        return blockSse41 (p, frames, c);
#endif
    blockBaseline (p, frames, c);
}

void Engine::blockBaseline (Ports p, int frames, const Controls& c) { runBlock (p, frames, c); }

QUORVEL_SSE41 void Engine::blockSse41 (Ports p, int frames, const Controls& c) { runBlock (p, frames, c); }

QUORVEL_INLINE void Engine::runBlock (Ports p, int frames, const Controls& controls)
{
    // A copy of its own, which no store to the engine's buffers can touch: the
    // compiler may keep its fields in registers across the frames.
    const Controls c = controls;
    for (int done = 0; done < frames;)
    {
        const int n = std::min (chunk, frames - done);
        runChunk ({ p.inL + done, p.inR + done, p.outL + done, p.outR != nullptr ? p.outR + done : nullptr }, n, c);
        done += n;
    }
}

// Only the control stage goes frame by frame: input, level, detection and
// capture, triggers, smoothing, the body read. Everything after it depends only
// on what that stage leaves per frame (the source pair, the smoothed pad, the
// envelope, the fires) and on its own running state, so it runs as one loop
// per stage, in which the library calls of different frames do not wait for
// each other.
QUORVEL_INLINE void Engine::runChunk (const Ports& p, int frames, const Controls& c)
{
    controlStage (p, frames, c);
    envelopeLevel.store (run.env[frames - 1], std::memory_order_release);
    publishStatus();

    tone.clocks (frames, c, run);
    tone.coefficients (frames, c, run);

    // A doubled mono guitar keeps both channels alike, sample for sample and
    // state for state: the right channel then needs no arithmetic of its own.
    const int channels = channelsAlike (frames) ? 1 : 2;
    for (int ch = 0; ch < channels; ++ch)
        voices.input (ch, frames, c, run);
    const bool formants = c.sound == talkingKnuckle;
    if (channels == 1)
    {
        formants ? OutputPass<1, true>::over (voices, output, run, p, frames, c)
                 : OutputPass<1, false>::over (voices, output, run, p, frames, c);
        mirrorLeftChannel();
    }
    else
        formants ? OutputPass<2, true>::over (voices, output, run, p, frames, c)
                 : OutputPass<2, false>::over (voices, output, run, p, frames, c);
}

QUORVEL_INLINE void Engine::controlStage (const Ports& p, int frames, const Controls& c)
{
    // The input, the level and the pad's smoothing depend on nothing the
    // triggers do: they run ahead over the chunk, each as its own loop.
    input.filter (p, frames, c.inputGain, run);
    tone.smoothing (frames, c, run);

    // The source of these two voices follows the envelope, so its values are
    // needed inside this stage: they are computed ahead as if no fire came, and
    // again from a fire onward. For the other voices they wait for the stage's end.
    const bool early = c.sound == rubberBass || c.sound == tapeDive;
    envelopeStage.clock (0, frames, c, run);
    if (early)
        Envelope::shape (0, frames, c, run);

    triggers.gatherChunk (c, run, frames);
    const int size = memory.bufferSize();
    for (int j = 0; j < frames; ++j)
    {
        const float left = run.gained[0][j], right = run.gained[1][j];
        memory.writeHistory (left, right, size);

        // Detection, capture and the three triggers, in their order.
        if (triggers.detect (c, run.rise[j], run.level[j], run.ratio[j]))
        {
            memory.beginCapture (c);
            if (c.triggerMode != padsOnly)
                fire();
        }
        memory.progress (left, right);
        for (int manual = triggers.manual (c); manual > 0; --manual)
        {
            memory.endCaptureForManualTrigger();
            if (! memory.bodyValid)
                memory.captureRecent (c);
            fire();
        }
        if (triggers.repeat (c))
            fire();

        run.fired[j] = firedInFrame;
        if (firedInFrame)
        {
            firedInFrame = false;
            envelopeStage.clock (j, frames, c, run);
            if (early)
                Envelope::shape (j, frames, c, run);
        }

        const auto source = memory.source (c, left, right, early ? run.env[j] : 0.0f, run.sy[j]);
        run.source[0][j] = source[0];
        run.source[1][j] = source[1];
    }

    if (! early)
        Envelope::shape (0, frames, c, run);
}

inline void Engine::fire()
{
    envelopeStage.start();
    memory.restart();
    firedInFrame = true; // the output stage starts the declick
    ++triggers.gathering.fires;
    punchCount.fetch_add (1, std::memory_order_relaxed);
}

QUORVEL_INLINE bool Engine::channelsAlike (int frames) const
{
    using arithmetic::sameBits;
    return std::memcmp (run.source[0], run.source[1], sizeof (float) * static_cast<std::size_t> (frames)) == 0
           && std::memcmp (voices.filterState[0], voices.filterState[1], sizeof voices.filterState[0]) == 0
           && sameBits (voices.heldSample[0], voices.heldSample[1]) && sameBits (output.dcIn[0], output.dcIn[1])
           && sameBits (output.dcOut[0], output.dcOut[1]) && sameBits (output.declickFrom[0], output.declickFrom[1])
           && sameBits (output.lastWet[0], output.lastWet[1]);
}

// After a chunk worked on the left channel alone, the right one's states are
// the left's (its wet output the pass has copied already).
inline void Engine::mirrorLeftChannel()
{
    std::memcpy (voices.filterState[1], voices.filterState[0], sizeof voices.filterState[0]);
    voices.heldSample[1] = voices.heldSample[0];
    output.dcIn[1] = output.dcIn[0];
    output.dcOut[1] = output.dcOut[0];
}

inline void Engine::publishStatus()
{
    bodyReady.store (memory.bodyValid, std::memory_order_release);
    capturing.store (memory.captureActive, std::memory_order_release);
    if (memory.bodyLength != publishedLength)
    {
        publishedLength = memory.bodyLength;
        publishedMs = static_cast<float> (memory.bodyLength / sampleRate * 1000.0);
    }
    capturedMs.store (publishedMs, std::memory_order_release);
}

} // namespace quorvel
