// The framework's plug-in holder (devices, player, the Audio/MIDI dialog,
// the state kept between runs) with one change on the audio path: the
// processor hears the input the guitarist chose (GuitarInput.h) instead of
// whatever the device's channels happen to carry.
#pragma once

#include "GuitarInput.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace quorvel::standalone
{

class GuitarHolder final : public juce::StandalonePluginHolder
{
public:
    using juce::StandalonePluginHolder::StandalonePluginHolder;

    // Message thread; the next audio block hears the new choice.
    static void setGuitarInput (GuitarInput);
    static GuitarInput guitarInput();

private:
    // The framework's holder opens the audio device inside its own
    // constructor, so blocks run before this class's members would exist:
    // the choice lives in a single atomic word of static storage, one holder
    // per application. Muting stays the framework's, as its callback does it.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;
};

} // namespace quorvel::standalone
