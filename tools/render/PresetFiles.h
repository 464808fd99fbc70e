// The user presets on the command line: --preset finds them by name after the
// factory ones, --list shows them (and the files it skipped, with the reason),
// --save-preset NAME writes the settings of the run as one.
#pragma once

#include "PluginProcessor.h"

namespace quorvel::render
{

// Applies the user preset named `name` (any case); an empty string, or why
// not (no such preset, or its file could not be used).
juce::String applyUserPreset (QuorvelProcessor& processor, const juce::String& name);

// The --list section of the user presets.
juce::String userPresetListing();

// Checks that `name` can be saved as a new preset: an empty string, or why not
// (an empty or factory name, a preset of that name exists, the folder cannot
// be written). The name is returned cleaned in `kept`.
juce::String checkNewPreset (const juce::String& name, juce::String& kept);

// Saves the processor's current settings as the new preset `name`.
juce::String saveUserPreset (QuorvelProcessor& processor, const juce::String& name);

} // namespace quorvel::render
