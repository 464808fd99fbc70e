// The framework's VST3 wrapper (JUCE 7.0.5) reports a discrete parameter's
// steps as stepCount = steps - 1 and never marks a choice as a list (VST3's
// kIsList flag). A choice of two options thus goes out with stepCount 1,
// which VST3 hosts take for an on/off switch: "Pick detector" and "Sound
// source" showed as bare checkboxes, without their options' names. Inside the
// VST3 a two-option choice therefore does not call itself discrete: it goes
// out with stepCount 0, and hosts show it as a control that reads as the
// option's name (the wrapper's value strings are the choice's texts). Its id,
// range, plain and normalised values, and so every saved session, stay as
// they were; every other format still sees a discrete choice of two.
//
// Retire it when the framework's VST3 wrapper marks choices with kIsList:
// then stepCount 1 with kIsList is a list of two.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quorvel
{

// A choice parameter for the plug-in running in `wrapper`.
std::unique_ptr<juce::AudioParameterChoice> choiceParameter (const juce::ParameterID& id, const juce::String& name,
                                                             const juce::StringArray& choices, int defaultIndex,
                                                             juce::AudioProcessor::WrapperType wrapper);

} // namespace quorvel
