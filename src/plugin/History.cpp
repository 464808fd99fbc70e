/*
 * Records the player's actions as steps and plays them back in either direction. An action opens
 * with a snapshot of every parameter's normalised value and of the mark, and closes by comparing
 * that snapshot with the present values. Gesture callbacks open and close actions by themselves,
 * while perform wraps a whole change in the same pair of calls. Undo and redo walk one position
 * through the list of steps and write the stored values back through the parameters.
 */
#include "History.h"

#include <cmath>

namespace quorvel
{

History::History (juce::AudioProcessor& processor)
{
    const auto& all = processor.getParameters();
    for (int p = 0; p < parameterCount && p < all.size(); ++p)
    {
        parameters[static_cast<std::size_t> (p)] = dynamic_cast<juce::RangedAudioParameter*> (all[p]);
        jassert (parameters[static_cast<std::size_t> (p)] != nullptr);
        parameters[static_cast<std::size_t> (p)]->addListener (this);
    }
}

History::~History()
{
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->removeListener (this);
}

float History::plain (Parameter p) const
{
    const auto* parameter = parameters[static_cast<std::size_t> (p)];
    return parameter->convertFrom0to1 (parameter->getValue());
}

std::array<float, parameterCount> History::normalised() const
{
    std::array<float, parameterCount> values {};
    for (std::size_t p = 0; p < values.size(); ++p)
        values[p] = parameters[p]->getValue();
    return values;
}

bool History::edited() const
{
    // With no preset there is nothing to differ from; a stale mark counts as edited before any
    // value is compared.
    if (mark.empty())
        return false;
    if (mark.stale)
        return true;
    for (int p = 0; p < parameterCount; ++p)
        if (mark.sets[static_cast<std::size_t> (p)])
        {
            // A value a preset wrote reads back a rounding away from it (the
            // range's skew); a move of the player's is far larger.
            const auto& row = parameterTable[p];
            // Scaled to the range: for decay, 40 to 1800 ms, it is about 0.018 ms.
            const auto tolerance = 1.0e-5f * (row.maximum - row.minimum);
            if (std::abs (plain (static_cast<Parameter> (p)) - mark.values[static_cast<std::size_t> (p)]) > tolerance)
                return true;
        }
    return false;
}

void History::parameterGestureChanged (int index, bool starting)
{
    // Our controls begin and end their gestures on the message thread; the
    // audio thread never records anything.
    if (applying || index < 0 || index >= parameterCount || ! juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto i = static_cast<std::size_t> (index);
    if (starting)
    {
        // Only the first of overlapping gestures takes the snapshot. This has to come before the
        // bits are set, because begin clears gestured.
        if (gesturing.none())
            begin();
        gesturing.set (i);
        gestured.set (i);
        return;
    }
    if (! gesturing.test (i))
        return; // a gesture that began before the history listened
    gesturing.reset (i);
    // If x and y overlap, the end of the first leaves the other's bit set, so both land in one
    // step, "X / Tone and Y / Warp".
    if (gesturing.none())
    {
        juce::StringArray names;
        for (int p = 0; p < parameterCount; ++p)
            if (gestured.test (static_cast<std::size_t> (p)) && p != ParameterIndex::touch)
                names.add (parameterTable[p].name);
        end (names.joinIntoString (" and "), gestured);
    }
}

void History::begin()
{
    before = normalised();
    markBefore = mark;
    gestured.reset();
}

void History::end (const juce::String& name, Set recorded)
{
    recorded.reset (ParameterIndex::touch);
    Step step { name, {}, markBefore, mark };
    const auto after = normalised();
    // A control dragged back to exactly where it started is left out, and so is one that moved
    // without being in the recorded set.
    for (int p = 0; p < parameterCount; ++p)
        if (recorded.test (static_cast<std::size_t> (p)) && after[static_cast<std::size_t> (p)] != before[static_cast<std::size_t> (p)])
            step.changes.push_back ({ static_cast<Parameter> (p), before[static_cast<std::size_t> (p)], after[static_cast<std::size_t> (p)] });
    gestured.reset();

    const bool markMoved = step.before.name != step.after.name || step.before.factory != step.after.factory
                           || step.before.stale != step.after.stale;
    // Leaving here, before the erase below, keeps the undone steps available for redo.
    if (step.changes.empty() && ! markMoved)
        return;
    // A new step replaces whatever was undone: with five steps and position 3, steps 3 and 4 go.
    steps.erase (steps.begin() + static_cast<std::ptrdiff_t> (position), steps.end());
    steps.push_back (std::move (step));
    if (steps.size() > limit)
        steps.erase (steps.begin());
    position = steps.size();
}

void History::apply (const Step& step, bool forward)
{
    // The gestures below call back into parameterGestureChanged; without this flag they would be
    // recorded as new steps, altering the list that step refers into.
    const juce::ScopedValueSetter<bool> quiet (applying, true);
    for (const auto& c : step.changes)
    {
        auto* parameter = parameters[static_cast<std::size_t> (c.parameter)];
        // Reported to the host as a gesture of its own, as a control would.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (forward ? c.after : c.before);
        parameter->endChangeGesture();
    }
    mark = forward ? step.after : step.before;
}

juce::String History::undoName() const
{
    return canUndo() ? steps[position - 1].name : juce::String();
}

juce::String History::redoName() const
{
    return canRedo() ? steps[position].name : juce::String();
}

bool History::undo()
{
    if (! canUndo() || gesturing.any())
        return false;
    // From position 3 this reverts steps[2] and stays at 2, where redo finds the same step.
    --position;
    apply (steps[position], false);
    return true;
}

bool History::redo()
{
    if (! canRedo() || gesturing.any())
        return false;
    apply (steps[position], true);
    ++position;
    return true;
}

void History::clear()
{
    steps.clear();
    position = 0;
}

} // namespace quorvel
