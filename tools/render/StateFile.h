// State files on the command line: --state FILE read safely and applied
// through the processor's own strict loader, with the reason for a refusal
// spelled out; --save-state FILE written like every other output.
#pragma once

#include "PluginProcessor.h"

namespace quorvel::render
{

// The largest state the processor loads.
constexpr juce::int64 stateLimit = 1048576;

// Reads and applies the state file; an empty string or the one line saying
// why it was not applied (the parameter and the reason, where there is one).
juce::String loadState (QuorvelProcessor& processor, const juce::File& file);

// Why the processor's loader refuses `data`: the first fault it meets, in the
// order it checks. Only for messages; the loader alone decides.
juce::String explainRefusal (const QuorvelProcessor& processor, const juce::MemoryBlock& data);

} // namespace quorvel::render
