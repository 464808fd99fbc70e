// State files on the command line: --state FILE read safely and applied
// through the processor's own strict loader, which names the reason for a
// refusal; --save-state FILE written like every other output.
#pragma once

#include "PluginProcessor.h"
#include "SavedState.h"

namespace quorvel::render
{

// The largest state the processor loads.
constexpr juce::int64 stateLimit = quorvel::state::sizeLimit;

// Reads and applies the state file; an empty string or the one line saying
// why it was not applied (the parameter and the reason, where there is one).
juce::String loadState (QuorvelProcessor& processor, const juce::File& file);

} // namespace quorvel::render
