// Parameter settings and presets from the command line, read against the
// parameter and preset tables (their ranges, choices and units), and the
// --list text.
#pragma once

#include "PluginProcessor.h"

namespace quorvel::render
{

struct Setting
{
    QuorvelProcessor::Parameter parameter;
    float value; // plain value, in the parameter's own units
};

// Reads "ID=VALUE". Floats take a number, optionally followed by the
// parameter's unit ("-6", "-6dB", "300 ms"); choices their number or name;
// switches on/off (also true/false, yes/no, 1/0); the MIDI assignments a whole
// number. Values outside the range are refused, never clamped. Returns an
// empty string, or a one-line description of what is wrong.
juce::String readSetting (const juce::String& text, Setting& setting);

// A factory preset's title, as the editor's box shows it ("Knockout / resonant
// punch").
juce::String presetName (int index);

// The preset index (from 0) for its number (from 1) or a name (the full name or the part
// before " / ", any case), or -1.
int findPreset (const juce::String& text);

// The parameters with ranges, defaults and units, then the presets.
juce::String listing();

} // namespace quorvel::render
