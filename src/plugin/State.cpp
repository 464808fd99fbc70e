// Saved state, the factory and user presets, the reset and the preset mark.
#include "PluginProcessor.h"
#include "PresetTable.h"
#include "SavedState.h"
#include "workarounds/ReportEveryParameter.h"

#include <cmath>

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// The loaded preset travels in the state's root, so that the preset box
// shows it again after a restart or a state load: its name (encoded as the
// user presets keep it), the factory preset's index where it is one, and
// whether the sound had moved away from it.
const juce::Identifier presetProperty { quorvel::presets::nameAttribute };
const juce::Identifier factoryProperty { "factoryPreset" };
const juce::Identifier editedProperty { "presetEdited" };

using Mark = quorvel::History::Mark;

Mark factoryMark (int index)
{
    Mark mark;
    mark.name = quorvel::presetTitle (index);
    mark.factory = index;
    for (int i = 0; i < quorvel::presetSetCount; ++i)
    {
        const auto p = static_cast<std::size_t> (quorvel::presetSets[i]);
        mark.sets.set (p, quorvel::presetSets[i] != quorvel::ParameterIndex::touch);
        mark.values[p] = quorvel::presetTable[index].values[i];
    }
    return mark;
}

// What a user preset sets: the sound, not the rig's MIDI assignments.
bool userPresetSets (quorvel::Parameter p)
{
    using I = quorvel::ParameterIndex;
    return p != I::touch && p != I::ccX && p != I::ccY && p != I::ccTouch && p != I::ccPanic;
}

Mark userMark (const juce::String& name, const quorvel::History::Values& values)
{
    Mark mark;
    mark.name = name;
    mark.values = values;
    for (int p = 0; p < quorvel::parameterCount; ++p)
        mark.sets.set (static_cast<std::size_t> (p), userPresetSets (static_cast<quorvel::Parameter> (p)));
    return mark;
}

// The mark a loaded state carries; an empty one for anything that does not
// hold together (a factory index out of the table, a name that is not its).
Mark markOf (const juce::ValueTree& tree)
{
    const auto name = quorvel::presets::decodeName (tree.getProperty (presetProperty).toString());
    if (name.isEmpty())
        return {};
    Mark mark;
    if (tree.hasProperty (factoryProperty))
    {
        const auto index = tree.getProperty (factoryProperty).toString();
        const auto i = index.getIntValue();
        if (index != juce::String (i) || i < 0 || i >= quorvel::presetCount || name != juce::String (quorvel::presetTitle (i)))
            return {};
        mark = factoryMark (i);
    }
    else
    {
        quorvel::History::Values values {};
        for (const auto& child : tree)
            if (const auto p = quorvel::findParameter (child.getProperty (idProperty).toString().toStdString()); p >= 0)
                values[static_cast<std::size_t> (p)] = static_cast<float> (static_cast<double> (child.getProperty (valueProperty)));
        mark = userMark (name, values);
    }
    mark.stale = tree.getProperty (editedProperty).toString() == "1";
    return mark;
}
} // namespace

void QuorvelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty (quorvel::state::versionAttribute, quorvel::state::version, nullptr);
    for (auto child : state)
        if (child.getProperty (idProperty).toString() == id (touch))
            child.setProperty (valueProperty, 0, nullptr);

    for (const auto& property : { presetProperty, factoryProperty, editedProperty })
        state.removeProperty (property, nullptr);
    if (const auto& mark = history.mark; ! mark.empty())
    {
        state.setProperty (presetProperty, quorvel::presets::encodeName (mark.name), nullptr);
        if (mark.factory >= 0)
            state.setProperty (factoryProperty, mark.factory, nullptr);
        if (history.edited())
            state.setProperty (editedProperty, 1, nullptr);
    }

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

    const auto mark = markOf (tree);
    for (const auto& property : { presetProperty, factoryProperty, editedProperty })
        tree.removeProperty (property, nullptr);

    parameters.replaceState (tree);
    resetPending.store (true, std::memory_order_release);

    // A loaded state is a new start: the steps before it were made on another sound.
    history.clear();
    history.mark = mark;
    programMoved();

    // A VST3 host reads every value back after a state load itself; a report
    // now would come within the host's call.
    if (wrapperType != wrapperType_VST3)
        quorvel::reportEveryParameter (ranged.data(), ranged.size());
    return result;
}

void QuorvelProcessor::preset (int index)
{
    index = juce::jlimit (0, quorvel::presetCount - 1, index);
    const auto& row = quorvel::presetTable[index];
    history.perform ("preset \"" + juce::String (row.name) + "\"",
                     [&]
                     {
                         for (int i = 0; i < quorvel::presetSetCount; ++i)
                             set (quorvel::presetSets[i], row.values[i]);
                         history.mark = factoryMark (index);
                     });
    programMoved();
}

void QuorvelProcessor::preset (const quorvel::presets::Preset& user)
{
    history.perform ("preset \"" + user.name + "\"",
                     [&]
                     {
                         for (int p = 0; p < parameterCount; ++p)
                             if (userPresetSets (static_cast<Parameter> (p)))
                                 set (static_cast<Parameter> (p), user.values[static_cast<std::size_t> (p)]);
                         history.mark = userMark (user.name, user.values);
                     });
    programMoved();
}

void QuorvelProcessor::resetToDefaults()
{
    history.perform ("reset to defaults",
                     [&]
                     {
                         for (auto* parameter : ranged)
                             parameter->setValueNotifyingHost (parameter->getDefaultValue());
                         history.mark = {};
                     });
    learn.store (-1);
    resetPending.store (true, std::memory_order_release);
    programMoved();
}

bool QuorvelProcessor::undo()
{
    const auto done = history.undo();
    if (done)
        programMoved();
    return done;
}

bool QuorvelProcessor::redo()
{
    const auto done = history.redo();
    if (done)
        programMoved();
    return done;
}

juce::String QuorvelProcessor::presetShown() const
{
    const auto& mark = history.mark;
    if (mark.empty())
        return {};
    return history.edited() ? mark.name + " *" : mark.name;
}

juce::MemoryBlock QuorvelProcessor::presetState (const juce::String& name)
{
    juce::MemoryBlock state;
    getStateInformation (state);
    return quorvel::presets::named (state, name);
}

void QuorvelProcessor::markSaved (const juce::String& name)
{
    quorvel::History::Values values {};
    for (int p = 0; p < parameterCount; ++p)
        values[static_cast<std::size_t> (p)] = history.plain (static_cast<Parameter> (p));
    history.mark = userMark (name, values);
    programMoved();
}
