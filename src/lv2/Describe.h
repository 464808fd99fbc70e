// The LV2 bundle's description, written from the processor (see Describe.cpp).
#pragma once

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace quorvel::lv2
{

// A float as Turtle reads it back to the same float ("0.6", "-44.0"), or a
// whole number.
std::string number (float value, bool whole);
// Whether the parameter takes whole numbers only.
bool wholeNumbers (const juce::RangedAudioParameter& parameter);
// The port value that sets `parameter` to `normalised`, as short as it goes.
std::string portNumber (const juce::RangedAudioParameter& parameter, float normalised);
// The LV2 unit ("units:db"), or "" for none.
std::string unitOf (Unit unit);
std::string presetUri (int index);

std::string manifest (const std::string& binary);
std::string plugins (const std::string& binary, int minorVersion, int microVersion);
std::string presets();

// The ports a factory preset sets, and their values.
struct PresetValue
{
    std::string symbol;
    std::string value; // as the port takes it
};
std::vector<PresetValue> presetValues (int index);

// Replaces `path` with `text` atomically; false with the reason otherwise.
bool writeFile (const std::string& path, const std::string& text, std::string& error);

} // namespace quorvel::lv2
