// Saving and loading the state, and the factory presets.
#include "PluginProcessor.h"
#include "PresetTable.h"
#include "SavedState.h"
#include "workarounds/ReportEveryParameter.h"

void QuorvelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The copy is edited, not the live parameters, so saving writes touch as off without switching
    // it off for the player.
    auto state = parameters.copyState();
    state.setProperty (quorvel::state::versionAttribute, quorvel::state::version, nullptr);
    for (auto child : state)
        if (child.getProperty ("id").toString() == id (touch))
            child.setProperty ("value", 0, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuorvelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host has no use for the reason; the state is simply not applied.
    loadState (data, sizeInBytes);
}

juce::Result QuorvelProcessor::loadState (const void* data, int sizeInBytes)
{
    juce::ValueTree tree;
    const auto result = quorvel::state::read (data, sizeInBytes, tree);
    if (result.failed())
        return result;

    // Nothing of the processor has changed up to here, so a refused state leaves the current sound
    // alone. The new values go in before the flag's release store: a thread that sees the flag by
    // an acquire load sees them too.
    parameters.replaceState (tree);
    resetPending.store (true, std::memory_order_release);
    quorvel::reportEveryParameter (ranged.data(), ranged.size());
    return result;
}

void QuorvelProcessor::preset (int index)
{
    // An index outside the table is clamped, so -1 loads the first preset.
    const auto& row = quorvel::presetTable[juce::jlimit (0, quorvel::presetCount - 1, index)];
    for (int i = 0; i < quorvel::presetSetCount; ++i)
        set (quorvel::presetSets[i], row.values[i]);
}
