// What the engine publishes for the editor: stored by the audio thread once per
// run of frames (up to a chunk), read with atomic loads from any thread.
#pragma once

#include <atomic>

namespace quorvel
{

struct Status
{
    std::atomic<float> envelopeLevel { 0.0f }; // the envelope, 0..1
    std::atomic<float> capturedMs { 0.0f };    // length of the remembered hit
    std::atomic<int> punchCount { 0 };         // punches fired since the last reset
    std::atomic<bool> bodyReady { false };     // a hit is remembered
    std::atomic<bool> capturing { false };     // a hit is being recorded
};

} // namespace quorvel
