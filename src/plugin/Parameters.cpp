// The parameter table: identifiers, layout, text conversions and set().
#include "PluginProcessor.h"
#include "ParameterText.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace quorvel
{

juce::String valueToText (float value, int decimals)
{
    if (decimals != 0)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, static_cast<double> (value));
        return juce::String (text);
    }
    // std::round rounds halves away from zero.
    const auto rounded = std::round (static_cast<double> (value));
    if (! std::isfinite (rounded))
        return juce::String (value);
    return juce::String (static_cast<juce::int64> (rounded));
}

float textToValue (const juce::String& text)
{
    return text.getFloatValue();
}

} // namespace quorvel

const char* QuorvelProcessor::id (Parameter p)
{
    static const char* const ids[parameterCount] = {
        "x", "y", "inputGain", "threshold", "sensitivity", "retrigger", "memory", "attack", "hold", "decay",
        "resonance", "sweep", "drive", "mix", "output", "triggerMode", "sound", "shape", "source", "touch",
        "repeat", "rate", "tempo", "ccX", "ccY", "ccTouch", "ccPanic", "detector"
    };
    return ids[p];
}

juce::AudioProcessorValueTreeState::ParameterLayout QuorvelProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    const auto pid = [] (Parameter p) { return juce::ParameterID { id (p), 1 }; };

    const auto addFloat = [&] (Parameter p, const char* name, float minimum, float maximum, float defaultValue,
                               int decimals, float skew)
    {
        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withStringFromValueFunction ([decimals] (float value, int)
                                                                  { return quorvel::valueToText (value, decimals); })
                                    .withValueFromStringFunction ([] (const juce::String& text)
                                                                  { return quorvel::textToValue (text); });
        result.add (std::make_unique<juce::AudioParameterFloat> (
            pid (p), name, juce::NormalisableRange<float> (minimum, maximum, 0.0f, skew, false), defaultValue,
            attributes));
    };
    const auto addChoice = [&] (Parameter p, const char* name, const juce::StringArray& choices, int defaultIndex)
    { result.add (std::make_unique<juce::AudioParameterChoice> (pid (p), name, choices, defaultIndex)); };
    const auto addBool = [&] (Parameter p, const char* name)
    { result.add (std::make_unique<juce::AudioParameterBool> (pid (p), name, false)); };
    const auto addInt = [&] (Parameter p, int maximum)
    { result.add (std::make_unique<juce::AudioParameterInt> (pid (p), id (p), -1, maximum, -1)); };

    addFloat (x, "X / Tone", 0.0f, 1.0f, 0.6f, 2, 1.0f);
    addFloat (y, "Y / Warp", 0.0f, 1.0f, 0.4f, 2, 1.0f);
    addFloat (inputGain, "Input gain (dB)", -18.0f, 30.0f, 0.0f, 1, 1.0f);
    addFloat (threshold, "Pick threshold (dB)", -70.0f, -18.0f, -44.0f, 1, 1.0f);
    addFloat (sensitivity, "Pick sensitivity", 0.0f, 1.0f, 0.65f, 2, 1.0f);
    addFloat (retrigger, "Pick retrigger guard (ms)", 8.0f, 200.0f, 35.0f, 0, 1.0f);
    addFloat (memory, "Remembered hit length (ms)", 30.0f, 300.0f, 120.0f, 0, 1.0f);
    addFloat (attack, "Envelope attack (ms)", 1.0f, 100.0f, 2.0f, 0, 0.5f);
    addFloat (hold, "Envelope hold (ms)", 0.0f, 100.0f, 8.0f, 0, 1.0f);
    addFloat (decay, "Envelope decay (ms)", 40.0f, 1800.0f, 240.0f, 0, 0.5f);
    addFloat (resonance, "Filter resonance", 0.0f, 0.95f, 0.4f, 2, 1.0f);
    addFloat (sweep, "Envelope tone sweep", 0.0f, 1.0f, 0.65f, 2, 1.0f);
    addFloat (drive, "Saturation drive", 0.0f, 1.0f, 0.3f, 2, 1.0f);
    addFloat (mix, "Dry / punch mix", 0.0f, 1.0f, 0.85f, 2, 1.0f);
    addFloat (output, "Output (dB)", -30.0f, 6.0f, -3.0f, 1, 1.0f);
    addChoice (triggerMode, "Envelope trigger", { "Pick + pad", "Pick attacks only", "Pad touches only" }, 0);
    addChoice (sound, "Punch voice",
               { "Resonant Punch", "Rubber Bass", "Talking Knuckle", "Ring Zap", "Broken Circuit", "Tape Dive" }, 0);
    addChoice (shape, "Envelope shape", { "Slam", "Round Punch", "Reverse Swell", "Double Knock", "Hard Gate" }, 0);
    addChoice (source, "Sound source", { "Last hit / re-punch", "Live guitar" }, 0);
    addBool (touch, "Pad touch / trigger");
    addBool (repeat, "Repeat while pad held");
    addChoice (rate, "Held-pad repeat division", { "Quarter notes", "Eighth notes", "Sixteenth notes" }, 1);
    addFloat (tempo, "Free tempo (BPM)", 30.0f, 300.0f, 120.0f, 0, 1.0f);
    addInt (ccX, 127);
    addInt (ccY, 127);
    addInt (ccTouch, 255);
    addInt (ccPanic, 255);
    // Appended after the first 27, so their host indices stay where they were.
    addChoice (detector, "Pick detector", { "Level jump", "Pick transient" }, 0);

    return result;
}

void QuorvelProcessor::set (Parameter p, float value)
{
    // A value that is not a number has no place in any range; it is dropped.
    if (std::isnan (value))
        return;
    auto* parameter = ranged[p];
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
