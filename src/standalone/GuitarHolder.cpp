/*
 * Stands between the audio device and the framework's player. Each block's inputs are swapped for
 * silence when muted, narrowed by routeInputs to the chosen input, and passed on with the outputs
 * unchanged. The choice is one static atomic, written by the setter and read by the audio
 * callback.
 */
#include "GuitarHolder.h"

#include <atomic>

namespace quorvel::standalone
{
namespace
{
// Constant-initialised: valid before any constructor has run.
std::atomic<int> chosenInput { static_cast<int> (GuitarInput::first) };
// The audio callback loads this, so the load must not take a lock.
static_assert (std::atomic<int>::is_always_lock_free);
} // namespace

void GuitarHolder::setGuitarInput (GuitarInput input)
{
    // Relaxed order is enough, since no other data is published along with the value.
    chosenInput.store (static_cast<int> (input), std::memory_order_relaxed);
}

GuitarInput GuitarHolder::guitarInput()
{
    return static_cast<GuitarInput> (chosenInput.load (std::memory_order_relaxed));
}

void GuitarHolder::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                     int numOutputs, int numSamples,
                                                     const juce::AudioIODeviceCallbackContext& context)
{
    if (muteInput.load (std::memory_order_relaxed))
    {
        // Muting comes before routing, so the chosen channel is taken from the cleared buffer.
        emptyBuffer.clear();
        inputs = emptyBuffer.getArrayOfReadPointers();
    }
    // One chosen channel is copied by the player to every processor input.
    const auto routed = routeInputs (inputs, numInputs, guitarInput());
    player.audioDeviceIOCallbackWithContext (routed.channels, routed.count, outputs, numOutputs, numSamples, context);
}

} // namespace quorvel::standalone
