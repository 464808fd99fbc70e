/*
 * Hands a state file's bytes to the processor only once the read has succeeded, and words either
 * step's failure with the full path.
 */
#include "StateFile.h"
#include "FileCheck.h"

namespace quorvel::render
{

juce::String loadState (QuorvelProcessor& processor, const juce::File& file)
{
    const auto name = "state file \"" + file.getFullPathName() + "\"";
    juce::MemoryBlock data;
    if (const auto error = readRegularFile (file, stateLimit, data); error.isNotEmpty())
        return "cannot read " + name + ": " + error;
    // The cast to int relies on stateLimit staying within int range.
    if (const auto result = processor.loadState (data.getData(), static_cast<int> (data.getSize())); result.failed())
        return "the " + name + " was refused: " + result.getErrorMessage();
    return {};
}

} // namespace quorvel::render
