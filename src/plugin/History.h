// Undo and redo of the player's own changes, and the preset the sound came from.
//
// A step is what one action of the player changed: a knob dragged from press
// to release, a value typed, a box chosen, the pad dragged, a preset loaded,
// the reset to defaults. Controls report their actions to the host as change
// gestures; the history listens to those and, when the last gesture of an
// action ends, records each parameter it moved, before and after. Changes
// that come without a gesture of ours (host automation, a learned MIDI
// controller on the audio thread, a state the host loads) are not steps: the
// host keeps its own history of those, and a step restores only what it moved.
// Touch is momentary and never part of a step.
//
// The preset mark travels with the steps: undoing a preset load shows the
// name of the preset before it again. A mark holds the values the preset set;
// the sound counts as edited once any of them moved away.
//
// Message thread only. The audio thread's parameter changes call the
// listener's value callback, which does nothing; gestures are taken only on
// the message thread.
#pragma once

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <bitset>
#include <vector>

namespace quorvel
{

class History : private juce::AudioProcessorParameter::Listener
{
public:
    using Values = std::array<float, parameterCount>; // plain values, in parameter order
    using Set = std::bitset<parameterCount>;

    // The preset the sound was loaded from.
    struct Mark
    {
        juce::String name;  // empty: none
        int factory = -1;   // the factory preset's index, or -1 for a user preset
        Set sets;           // the parameters the preset set
        Values values {};   // what it set them to
        bool stale = false; // edited when it was restored, whatever the values say

        bool empty() const { return name.isEmpty(); }
    };

    explicit History (juce::AudioProcessor& processor);
    ~History() override;

    // Runs `change` as one step named `name` ("preset Knockout"): every
    // parameter it moved is recorded, and the mark as it leaves it.
    template <typename Change>
    void perform (const juce::String& name, Change&& change)
    {
        begin();
        change();
        end (name, ~Set());
    }

    bool canUndo() const { return position > 0; }
    bool canRedo() const { return position < steps.size(); }
    juce::String undoName() const; // "Envelope decay (ms)", or empty
    juce::String redoName() const;
    bool undo();
    bool redo();
    void clear();

    // The preset the sound came from, and whether a control moved away from it.
    Mark mark;
    bool edited() const;

    // Steps kept; the oldest go first.
    static constexpr std::size_t limit = 200;

    // A plain value as the parameter holds it now.
    float plain (Parameter p) const;

private:
    struct Change
    {
        Parameter parameter;
        float before, after; // normalised, as the parameter holds it
    };
    struct Step
    {
        juce::String name;
        std::vector<Change> changes;
        Mark before, after;
    };

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override;

    void begin();
    void end (const juce::String& name, Set recorded);
    void apply (const Step& step, bool forward);
    std::array<float, parameterCount> normalised() const;

    std::array<juce::RangedAudioParameter*, parameterCount> parameters {};
    std::vector<Step> steps;
    std::size_t position = 0; // steps before it are done, from it on undone

    // The action under way: what the values were before its first gesture.
    std::array<float, parameterCount> before {};
    Mark markBefore;
    Set gesturing, gestured;
    bool applying = false;
};

} // namespace quorvel
