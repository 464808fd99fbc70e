// Undo and redo: a control's gesture, a preset, a user preset and the reset
// are each one step that undo takes back exactly and redo makes again, with
// the preset mark travelling along; changes without a gesture of ours (a
// learned controller on the audio thread, automation) are no step at all.
#include "Host.h"
#include "PresetTable.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using P = QuorvelProcessor;
using namespace quorvel::test;

// The snapshots hold the normalised values, the rig's assignments included, and the tests compare
// them without tolerance. Undo and redo therefore have to put back the very floats that were
// there; a value rounded on its way through plain units would show.
std::array<float, P::parameterCount> valuesOf (const P& p)
{
    std::array<float, P::parameterCount> v {};
    for (int i = 0; i < P::parameterCount; ++i)
        v[static_cast<std::size_t> (i)] = p.ranged[static_cast<std::size_t> (i)]->getValue();
    return v;
}

// A control's move as the framework's attachments make it: a gesture around
// one or more values.
void drag (P& p, P::Parameter parameter, std::initializer_list<float> plainValues)
{
    auto* r = p.ranged[parameter];
    r->beginChangeGesture();
    // An empty list leaves a gesture with nothing inside it. With several values only the last one
    // remains, so { 300, 500, 650 } has to come out as one step that ends at 650.
    for (const auto v : plainValues)
        r->setValueNotifyingHost (r->convertTo0to1 (v));
    r->endChangeGesture();
}

// Copies every parameter in plain units, ccX too. What a user preset leaves alone is therefore
// decided when it is loaded, not here.
quorvel::presets::Preset userPreset (P& source, const juce::String& name)
{
    quorvel::presets::Preset preset;
    preset.name = name;
    for (int i = 0; i < P::parameterCount; ++i)
        preset.values[static_cast<std::size_t> (i)] = source.history.plain (static_cast<P::Parameter> (i));
    return preset;
}

struct Action
{
    const char* name;
    std::function<void (P&)> act;
    const char* shownAfter; // the preset box's text after it
    const char* stepName;
};

TEST (Undo, EachActionIsOneStepUndoneAndRedoneExactly)
{
    P other;
    other.set (P::decay, 777.0f);
    other.set (P::sound, 3.0f);
    other.set (P::ccX, 40.0f); // the rig's: a user preset leaves it alone
    const auto mine = userPreset (other, "My \"Jab\" & Co");

    const Action actions[] = {
        { "a knob dragged", [] (P& p) { drag (p, P::decay, { 300.0f, 500.0f, 650.0f }); }, "Knockout / resonant punch *",
          "Envelope decay (ms)" },
        { "the pad dragged", [] (P& p) {
              // Three gestures are open at once and must still make one step. Touch rises to 1 and
              // is back at 0 before they end, so it has no net change and the step's name lists X
              // and Y only.
              auto* x = p.ranged[P::x];
              auto* y = p.ranged[P::y];
              auto* touch = p.ranged[P::touch];
              for (auto* r : { x, y, touch })
                  r->beginChangeGesture();
              touch->setValueNotifyingHost (1.0f);
              x->setValueNotifyingHost (0.1f);
              y->setValueNotifyingHost (0.9f);
              touch->setValueNotifyingHost (0.0f);
              for (auto* r : { x, y, touch })
                  r->endChangeGesture();
          }, "Knockout / resonant punch *", "X / Tone and Y / Warp" },
        { "a factory preset", [] (P& p) { p.preset (3); }, "Electric Jab / ring zap", "preset \"Electric Jab\"" },
        { "a user preset", [&] (P& p) { p.preset (mine); }, "My \"Jab\" & Co", "preset \"My \"Jab\" & Co\"" },
        { "the reset", [] (P& p) { p.resetToDefaults(); }, "", "reset to defaults" },
    };
    for (const auto& a : actions)
    {
        SCOPED_TRACE (a.name);
        P p;
        p.set (P::mix, 0.4f); // not from a gesture: no step, and no action takes it back
        p.preset (0);
        // Set after the preset and outside a gesture, so it belongs to the snapshot below. Undo
        // must return to 12, not to what stood there before preset 0, and the 40 inside the user
        // preset must not come through either.
        p.set (P::ccX, 12.0f);
        const auto before = valuesOf (p);
        const auto steps = p.history.canUndo() ? 1 : 0;
        ASSERT_EQ (steps, 1); // the preset
        ASSERT_EQ (p.presetShown(), "Knockout / resonant punch");

        a.act (p);
        const auto after = valuesOf (p);
        EXPECT_NE (after, before);
        EXPECT_EQ (p.presetShown(), a.shownAfter);
        EXPECT_EQ (p.history.undoName(), a.stepName);

        ASSERT_TRUE (p.undo());
        EXPECT_EQ (valuesOf (p), before);
        EXPECT_EQ (p.presetShown(), "Knockout / resonant punch");
        EXPECT_TRUE (p.history.canRedo());

        ASSERT_TRUE (p.redo());
        EXPECT_EQ (valuesOf (p), after);
        EXPECT_EQ (p.presetShown(), a.shownAfter);
        EXPECT_FALSE (p.history.canRedo());
        // Only the reset touches the rig's MIDI assignments.
        EXPECT_EQ (p.raw[P::ccX]->load(), juce::String (a.name) == "the reset" ? -1.0f : 12.0f);
    }
}

// Decay goes from its default of 240 to 300 and 400. One undo gives 300 with 400 left to redo, and
// the drag of hold then discards that 400. Two undos follow, hold first and then decay back to
// 240, and the third finds nothing.
TEST (Undo, ANewStepDropsTheRedoneOnesAndTheOldestGoPastTheLimit)
{
    P p;
    drag (p, P::decay, { 300.0f });
    drag (p, P::decay, { 400.0f });
    ASSERT_TRUE (p.undo());
    EXPECT_NEAR (p.raw[P::decay]->load(), 300.0f, 1e-3f);
    drag (p, P::hold, { 50.0f });
    EXPECT_FALSE (p.history.canRedo());
    ASSERT_TRUE (p.undo());
    ASSERT_TRUE (p.undo());
    EXPECT_NEAR (p.raw[P::decay]->load(), 240.0f, 1e-3f);
    EXPECT_FALSE (p.undo());

    // Nothing is left to undo at this point, so the count starts from zero. Each drag ends on a
    // new value (100, 101, 102 and so on), since a gesture that ends where it began would add no
    // step and upset the count.
    for (std::size_t i = 0; i < quorvel::History::limit + 10; ++i)
        drag (p, P::decay, { 100.0f + static_cast<float> (i) });
    std::size_t undone = 0;
    while (p.undo())
        ++undone;
    // Ten drags more than the limit were made, so the ten oldest have to be gone: undoing stops at
    // 109, the value the eleventh drag started from.
    EXPECT_EQ (undone, quorvel::History::limit);
}

TEST (Undo, AGestureThatChangesNothingIsNoStep)
{
    P p;
    drag (p, P::decay, {});
    drag (p, P::decay, { 240.0f }); // its default
    EXPECT_FALSE (p.history.canUndo());
}

// Touch is momentary: held on by a footswitch, then let go by the pad's
// release or set off by a preset, it is never taken back on by an undo (a
// punch that would never end) nor made a step of its own.
TEST (Undo, TheTouchIsNoPartOfAnyStep)
{
    struct Case
    {
        const char* name;
        std::function<void (P&)> act;
        bool step; // whether the action leaves a step at all
    };
    const Case cases[] = {
        { "the pad pressed and let go where it stands", [] (P& p) {
              auto* touch = p.ranged[P::touch];
              for (auto* r : { p.ranged[P::x], p.ranged[P::y], touch })
                  r->beginChangeGesture();
              touch->setValueNotifyingHost (0.0f);
              for (auto* r : { p.ranged[P::x], p.ranged[P::y], touch })
                  r->endChangeGesture();
          }, false },
        { "the touch's own gesture", [] (P& p) {
              auto* touch = p.ranged[P::touch];
              touch->beginChangeGesture();
              touch->setValueNotifyingHost (0.0f);
              touch->endChangeGesture();
          }, false },
        { "the pad dragged", [] (P& p) { drag (p, P::x, { 0.9f }); p.set (P::touch, 0.0f); }, true },
        { "a factory preset", [] (P& p) { p.preset (2); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        P p;
        p.set (P::touch, 1.0f); // a learned footswitch held down: no gesture of ours
        c.act (p);
        ASSERT_EQ (p.raw[P::touch]->load(), 0.0f);
        EXPECT_EQ (p.history.canUndo(), c.step);
        if (! c.step)
            continue;
        ASSERT_TRUE (p.undo());
        EXPECT_EQ (p.raw[P::touch]->load(), 0.0f);
        ASSERT_TRUE (p.redo());
        EXPECT_EQ (p.raw[P::touch]->load(), 0.0f);
    }
}

// A control held in the middle of its drag: undo and redo wait for the
// release, which makes the drag one step as usual.
TEST (Undo, NothingIsUndoneOrRedoneInTheMiddleOfAGesture)
{
    P p;
    drag (p, P::decay, { 300.0f });
    drag (p, P::decay, { 400.0f });
    ASSERT_TRUE (p.undo()); // decay 300, and a step to redo

    auto* hold = p.ranged[P::hold];
    hold->beginChangeGesture();
    hold->setValueNotifyingHost (hold->convertTo0to1 (50.0f));
    EXPECT_FALSE (p.undo());
    EXPECT_FALSE (p.redo());
    EXPECT_NEAR (p.raw[P::decay]->load(), 300.0f, 1e-3f);
    EXPECT_NEAR (p.raw[P::hold]->load(), 50.0f, 1e-3f);
    hold->setValueNotifyingHost (hold->convertTo0to1 (60.0f));
    hold->endChangeGesture();

    EXPECT_EQ (p.history.undoName(), "Envelope hold (ms)");
    EXPECT_FALSE (p.history.canRedo());
    ASSERT_TRUE (p.undo());
    EXPECT_NEAR (p.raw[P::hold]->load(), 8.0f, 1e-3f);
    EXPECT_NEAR (p.raw[P::decay]->load(), 300.0f, 1e-3f);
}

TEST (Undo, ALearnedControllerOnTheAudioThreadIsNoStepAndStaysWhatItIs)
{
    auto p = preparedProcessor();
    p->set (P::ccX, 74.0f);
    // Made before the controller moves X, so undoing it checks that a step puts back only the
    // values it changed. Restoring a whole snapshot from before the drag would pull X back as
    // well.
    drag (*p, P::decay, { 600.0f });

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // A control change (0xB0, channel 1) for controller 74, the one given to ccX above. Its value
    // 127 is the top of the MIDI range and has to arrive as X = 1.
    auto midi = midiOf ({ { 10, 0xB0, 74, 127 } });
    p->processBlock (buffer, midi);
    ASSERT_NEAR (p->raw[P::x]->load(), 1.0f, 1e-6f);

    // One step only, the knob's; undoing it leaves the controller's X alone.
    ASSERT_TRUE (p->undo());
    EXPECT_FALSE (p->history.canUndo());
    EXPECT_NEAR (p->raw[P::decay]->load(), 240.0f, 1e-3f);
    EXPECT_NEAR (p->raw[P::x]->load(), 1.0f, 1e-6f);
}

TEST (Undo, TheResetClearsTheEngineAndTheLearnTarget)
{
    auto p = preparedProcessor();
    p->preset (5);
    p->learn.store (2);
    p->resetToDefaults();
    EXPECT_TRUE (p->resetPending.load());
    EXPECT_EQ (p->learn.load(), -1);
    for (int i = 0; i < P::parameterCount; ++i)
        EXPECT_EQ (p->ranged[static_cast<std::size_t> (i)]->getValue(), p->ranged[static_cast<std::size_t> (i)]->getDefaultValue())
            << P::id (static_cast<P::Parameter> (i));
    EXPECT_EQ (p->presetShown(), "");
    ASSERT_TRUE (p->undo());
    EXPECT_EQ (p->presetShown(), "Slow Motion / reverse dive");
}

TEST (Undo, ALoadedStateStartsAFreshHistory)
{
    P p;
    drag (p, P::decay, { 600.0f });
    juce::MemoryBlock state;
    p.getStateInformation (state);
    // The state is the processor's own and was saved a moment ago, yet the step made above must
    // still go: loading clears the history whether or not a value changes.
    p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_FALSE (p.history.canUndo());
    EXPECT_FALSE (p.undo());
}

TEST (PresetMark, EditedOnceAControlMovesAwayAndCleanWhenItComesBack)
{
    P p;
    EXPECT_EQ (p.presetShown(), "");
    p.preset (2);
    EXPECT_EQ (p.presetShown(), "Talking Fist / vowel punch");
    p.set (P::mix, 0.1f); // the presets leave the mix alone: not a move away
    EXPECT_EQ (p.presetShown(), "Talking Fist / vowel punch");
    // Preset 2 holds a decay of 280, so 281 marks it as edited and 280 clears the mark again. The
    // mark follows from comparing the values with the preset, not from a flag that stays set after
    // the first move.
    p.set (P::decay, 281.0f);
    EXPECT_EQ (p.presetShown(), "Talking Fist / vowel punch *");
    p.set (P::decay, 280.0f);
    EXPECT_EQ (p.presetShown(), "Talking Fist / vowel punch");
}

TEST (PresetMark, TravelsInTheStateWithItsEditedFlag)
{
    struct Case
    {
        const char* name;
        std::function<void (P&)> make;
        const char* shown;
    };
    P other;
    other.set (P::drive, 0.9f);
    const Case cases[] = {
        { "no preset", [] (P&) {}, "" },
        { "a factory preset", [] (P& p) { p.preset (1); }, "Rubber Glove / sub body" },
        { "an edited factory preset", [] (P& p) { p.preset (1); p.set (P::x, 0.9f); }, "Rubber Glove / sub body *" },
        { "a user preset with any characters", [&] (P& p) { p.preset (userPreset (other, juce::String (juce::CharPointer_UTF8 ("Cr\xc3\xa8me <&> \"100%\" \xf0\x9f\x8e\xb8")))); },
          "Cr\xc3\xa8me <&> \"100%\" \xf0\x9f\x8e\xb8" },
        { "an edited user preset", [&] (P& p) { p.preset (userPreset (other, "Mine")); p.set (P::drive, 0.2f); }, "Mine *" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        P p;
        c.make (p);
        ASSERT_EQ (p.presetShown(), juce::String (juce::CharPointer_UTF8 (c.shown)));
        juce::MemoryBlock state;
        p.getStateInformation (state);

        P restored;
        restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        ASSERT_TRUE (restored.resetPending.load()); // loaded, names and all
        EXPECT_EQ (restored.presetShown(), juce::String (juce::CharPointer_UTF8 (c.shown)));
        // The user preset rows carry a drive of 0.9, or 0.2 once edited, so this tells a restored
        // sound from a restored name alone.
        EXPECT_EQ (valuesOf (restored)[P::drive], valuesOf (p)[P::drive]);
    }
}

TEST (PresetMark, AMarkThatDoesNotHoldTogetherIsDroppedAndTheStateStillLoads)
{
    // Each row breaks the mark in its own way: a name with another preset's number, a number with
    // another name, a number not in plain decimal, escapes that decode to invalid UTF-8, an escape
    // cut short, and a control character. The first two show that name and number have to agree.
    const char* roots[] = {
        R"(preset="Knockout / resonant punch" factoryPreset="7")",
        R"(preset="Not Knockout" factoryPreset="0")",
        R"(preset="Knockout / resonant punch" factoryPreset="0x0")",
        R"(preset="%E2%28%A1")", // not UTF-8
        R"(preset="%4")",
        R"(preset="%01bell")",
    };
    for (const auto* attributes : roots)
    {
        SCOPED_TRACE (attributes);
        P source;
        juce::MemoryBlock state;
        source.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
        ASSERT_NE (xml, nullptr);
        auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        text = text.replaceFirstOccurrenceOf ("<THE_QUORVEL", "<THE_QUORVEL " + juce::String (attributes));
        const auto edited = juce::parseXML (text);
        // The spliced text must still be well-formed XML; otherwise the load could fail for that
        // reason and the mark would not be tested.
        ASSERT_NE (edited, nullptr);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*edited, block);

        P p;
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        // The shown preset would be empty after a refused load too; this flag tells the two apart.
        EXPECT_TRUE (p.resetPending.load());
        EXPECT_EQ (p.presetShown(), "");
    }
}

} // namespace
