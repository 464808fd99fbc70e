// The controls are bound to their parameters, the buttons post their
// requests and learn targets, the preset box applies presets.
#include "EditorRig.h"

#include <algorithm>
#include <vector>

namespace quorvel::test
{
namespace
{

// One row ties a slot in the editor's controls array to the parameter and caption expected there.
// The index is written out by hand, so a control that moves to another slot fails on its parameter
// and caption instead of passing unnoticed.
struct Bound
{
    int control;
    P::Parameter parameter;
    const char* caption;
};

// The slots matter beyond this table: SliderStylesAndTextBoxes takes 0 to 4 as linear sliders and
// 5 to 12 as knobs, and TooltipsOnlyWhereTheyHelp picks out slot 11. Reordering the controls means
// changing those tests too.
const Bound sliders[] = {
    { 0, P::inputGain, "INPUT / DB" },   { 1, P::threshold, "PICK GATE / DB" }, { 2, P::sensitivity, "PICK SENSE" },
    { 3, P::retrigger, "GUARD / MS" },   { 4, P::memory, "HIT MEMORY / MS" },   { 5, P::attack, "ATTACK / MS" },
    { 6, P::hold, "HOLD / MS" },         { 7, P::decay, "DECAY / MS" },         { 8, P::resonance, "RESONANCE" },
    { 9, P::sweep, "TONE SWEEP" },       { 10, P::drive, "DRIVE" },             { 11, P::mix, "PUNCH MIX" },
    { 12, P::output, "OUTPUT / DB" },
};

// Moves one slider at a time and compares every raw parameter value before and after, so a slider
// bound to the wrong parameter, or to two of them, is caught.
TEST (Controls, EverySliderMovesItsOwnParameter)
{
    EditorRig rig;
    auto& e = *rig.editor;
    std::vector<std::pair<juce::Slider*, P::Parameter>> all;
    for (const auto& b : sliders)
    {
        EXPECT_EQ (e.controls[static_cast<std::size_t> (b.control)].parameter, b.parameter);
        EXPECT_STREQ (e.controls[static_cast<std::size_t> (b.control)].caption, b.caption);
        all.push_back ({ &e.controls[static_cast<std::size_t> (b.control)].slider, b.parameter });
    }
    // The tempo slider is a member of its own outside the controls array, so it has to be added
    // here to get the same checks.
    all.push_back ({ &e.tempoSlider, P::tempo });

    for (const auto& [slider, parameter] : all)
    {
        auto* ranged = rig.processor->ranged[parameter];
        const auto range = ranged->getNormalisableRange();
        // The limits are compared exactly: a float widens to the slider's double without loss, so
        // no tolerance is needed.
        EXPECT_EQ (slider->getMinimum(), range.start) << P::id (parameter);
        EXPECT_EQ (slider->getMaximum(), range.end) << P::id (parameter);
        // A value no other slider would write: a quarter of the way into the range.
        const auto target = range.start + 0.25f * (range.end - range.start);
        // Taken afresh for each slider, just before it moves, because the sliders moved on earlier
        // passes keep their new values.
        std::vector<float> others;
        for (auto* r : rig.processor->raw)
            others.push_back (r->load());
        // The synchronous notification runs the listeners before setValue returns, so the
        // parameter can be read on the next line without a message loop.
        slider->setValue (target, juce::sendNotificationSync);
        // The tolerance grows with the range, a thousandth of its width: a range 100 wide allows a
        // miss of 0.1. It leaves room for rounding between slider and parameter.
        EXPECT_NEAR (rig.raw (parameter), target, 1e-3f * (range.end - range.start)) << P::id (parameter);
        // The other parameters must be exactly what they were. There is no tolerance here, since
        // nothing should have written to them at all.
        for (int p = 0; p < P::parameterCount; ++p)
            if (p != parameter)
                EXPECT_EQ (rig.processor->raw[static_cast<std::size_t> (p)]->load(), others[static_cast<std::size_t> (p)])
                    << P::id (parameter) << " also moved " << P::id (static_cast<P::Parameter> (p));
    }
}

// Pins the look that the layout's rectangles rely on: wide, low rows for the linear sliders and
// tall cells for the knobs.
TEST (Controls, SliderStylesAndTextBoxes)
{
    EditorRig rig;
    for (int i = 0; i < 13; ++i)
    {
        const auto& s = rig.editor->controls[static_cast<std::size_t> (i)].slider;
        // Slot 4 is the last linear slider and expects a box 59 wide on its right; slot 5 is the
        // first knob and expects one 82 wide below it.
        const bool linear = i < 5;
        EXPECT_EQ (s.getSliderStyle(), linear ? juce::Slider::LinearHorizontal : juce::Slider::RotaryHorizontalVerticalDrag) << i;
        EXPECT_EQ (s.getTextBoxPosition(), linear ? juce::Slider::TextBoxRight : juce::Slider::TextBoxBelow) << i;
        EXPECT_EQ (s.getTextBoxWidth(), linear ? 59 : 82) << i;
        EXPECT_EQ (s.getTextBoxHeight(), 21) << i;
        EXPECT_TRUE (s.isTextBoxEditable()) << i;
    }
    EXPECT_EQ (rig.editor->tempoSlider.getSliderStyle(), juce::Slider::IncDecButtons);
    EXPECT_EQ (rig.editor->tempoSlider.getTextBoxPosition(), juce::Slider::TextBoxLeft);
}

// What a guitarist does to a control beside dragging it: double-clicks it
// back to its default, or types a value into its number.
struct Typed
{
    P::Parameter parameter;
    const char* text;
    // In the parameter's own units and after clamping, so it can differ from the text: "5000" for
    // the decay expects 1800.
    float value;
};

// Searches the controls and falls back to the tempo slider for whatever it does not find. Pass
// only parameters that have a slider; a choice such as P::sound would give back the tempo slider
// without complaint.
juce::Slider& sliderOf (QuorvelEditor& e, P::Parameter parameter)
{
    for (auto& c : e.controls)
        if (c.parameter == parameter)
            return c.slider;
    return e.tempoSlider;
}

TEST (Controls, DoubleClickResetsAKnobOrSliderToItsDefault)
{
    EditorRig rig;
    auto& e = *rig.editor;
    for (auto& c : e.controls)
    {
        auto* ranged = rig.processor->ranged[c.parameter];
        const auto range = ranged->getNormalisableRange();
        // getDefaultValue gives the normalised 0 to 1 value, while raw holds plain units, so the
        // default is converted before the two are compared.
        const auto fallback = range.convertFrom0to1 (ranged->getDefaultValue());
        c.slider.setValue (range.start + 0.9f * (range.end - range.start), juce::sendNotificationSync);
        // Without this the test could prove nothing: if the control already sat at its default, a
        // double-click that did nothing would still pass.
        ASSERT_NE (rig.raw (c.parameter), fallback) << P::id (c.parameter);
        // The handler is called directly, so the test does not depend on the timing by which two
        // clicks become a double-click.
        c.slider.mouseDoubleClick (mouseEvent (c.slider, { 10.0f, 10.0f }, { 10.0f, 10.0f }));
        EXPECT_EQ (rig.raw (c.parameter), fallback) << P::id (c.parameter);
    }
    // The tempo's box steps with its buttons; a double-click on it changes nothing.
    e.tempoSlider.setValue (200.0, juce::sendNotificationSync);
    e.tempoSlider.mouseDoubleClick (mouseEvent (e.tempoSlider, { 10.0f, 10.0f }, { 10.0f, 10.0f }));
    EXPECT_EQ (rig.raw (P::tempo), 200.0f);
}

TEST (Controls, ATypedValueSetsTheControlWithinItsRange)
{
    // Covers plain numbers, numbers with a unit behind them, and values past either end: -80 for
    // the threshold stops at -70, 0 for the attack rises to 1, and 1 for the resonance drops to
    // 0.95.
    const Typed cases[] = {
        { P::decay, "260", 260.0f },        { P::decay, "260 ms", 260.0f },      { P::decay, "5000", 1800.0f },
        { P::inputGain, "-6 dB", -6.0f },   { P::threshold, "-80", -70.0f },     { P::mix, "0.5", 0.5f },
        { P::resonance, "1", 0.95f },       { P::attack, "0", 1.0f },            { P::tempo, "140", 140.0f },
    };
    for (const auto& t : cases)
    {
        // A new rig for each case, so that a value left by an earlier row cannot make a later one
        // pass.
        EditorRig rig;
        auto& slider = sliderOf (*rig.editor, t.parameter);
        ASSERT_TRUE (slider.isTextBoxEditable()) << P::id (t.parameter);
        juce::Label* box = nullptr;
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;
        // The label is found by its type among the slider's children. The assertion ends the test
        // before a null pointer is used if the slider has none.
        ASSERT_NE (box, nullptr) << P::id (t.parameter);
        // What the text box hands on when its editing ends.
        box->setText (t.text, juce::sendNotificationSync);
        EXPECT_NEAR (rig.raw (t.parameter), t.value, 1e-4f) << P::id (t.parameter) << " \"" << t.text << "\"";
    }
}

struct Box
{
    // A pointer to member, so the table can be built before any editor exists; it is applied to
    // the rig's editor inside the loop.
    juce::ComboBox QuorvelEditor::*box;
    P::Parameter parameter;
    // In the order of the parameter's values: the text at index k belongs to value k.
    std::vector<const char*> items;
};

TEST (Controls, ChoiceBoxesShowTheirOwnTextsForTheirParameter)
{
    const Box boxes[] = {
        { &QuorvelEditor::triggerBox, P::triggerMode,
          { "Trigger: pick + pad", "Trigger: pick attacks only", "Trigger: pad touches only" } },
        { &QuorvelEditor::soundBox, P::sound,
          { "Resonant Punch", "Rubber Bass", "Talking Knuckle", "Ring Zap", "Broken Circuit", "Tape Dive" } },
        { &QuorvelEditor::shapeBox, P::shape, { "Slam", "Round Punch", "Reverse Swell", "Double Knock", "Hard Gate" } },
        { &QuorvelEditor::sourceBox, P::source, { "Last hit / re-punch", "Live guitar" } },
        { &QuorvelEditor::rateBox, P::rate, { "Quarter notes", "Eighth notes", "Sixteenth notes" } },
        { &QuorvelEditor::detectorBox, P::detector, { "Detector: level jump", "Detector: pick transient" } },
    };
    EditorRig rig;
    for (const auto& b : boxes)
    {
        auto& box = (*rig.editor).*(b.box);
        ASSERT_EQ (box.getNumItems(), static_cast<int> (b.items.size())) << P::id (b.parameter);
        for (int k = 0; k < box.getNumItems(); ++k)
        {
            EXPECT_EQ (box.getItemText (k), b.items[static_cast<std::size_t> (k)]);
            // Ids run one ahead of the indices because a combo box keeps id 0 for "nothing
            // selected".
            EXPECT_EQ (box.getItemId (k), k + 1);
        }
        // The box follows the parameter, and the parameter follows the box.
        for (int k = 0; k < box.getNumItems(); ++k)
        {
            // No timerCallback is made here, so the box has to follow the parameter on its own.
            rig.processor->set (b.parameter, static_cast<float> (k));
            EXPECT_EQ (box.getText(), b.items[static_cast<std::size_t> (k)]) << P::id (b.parameter);
        }
        // The loop above leaves the last item selected, and each box has at least two, so choosing
        // id 1 is a real change and does notify. Id 1 is index 0, hence the value 0.
        box.setSelectedId (1, juce::sendNotificationSync);
        EXPECT_EQ (rig.raw (b.parameter), 0.0f) << P::id (b.parameter);
    }
}

TEST (Controls, RepeatToggleIsBound)
{
    EditorRig rig;
    auto& button = rig.editor->repeatButton;
    EXPECT_EQ (button.getButtonText(), "REPEAT WHILE HELD");
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (rig.raw (P::repeat), 1.0f);
    // The other direction: the parameter changes and the button must follow it without a tick.
    rig.processor->set (P::repeat, 0.0f);
    EXPECT_FALSE (button.getToggleState());
}

// These only name which button to click. Their values, 0 and 1, are not the request bits, which
// the cases below show to be 1 for punch and 2 for clear.
enum Click { punch, clear };

struct Requests
{
    int before;
    std::vector<Click> clicks;
    int after;
};

// Three punches still give 1, since setting a bit twice changes nothing, where adding would give
// 3. Punch on top of a pending clear gives 2 | 1 = 3.
TEST (Controls, ActionButtonsOrTheirBitsIntoTheRequestWord)
{
    const Requests cases[] = {
        { 0, { punch }, 1 },
        { 0, { punch, punch, punch }, 1 },
        { 0, { clear }, 2 },
        { 0, { punch, clear }, 3 },
        { 2, { punch }, 3 }, // a pending clear stays
    };
    for (const auto& c : cases)
    {
        EditorRig rig;
        rig.processor->requests = c.before;
        for (auto click : c.clicks)
            (click == punch ? rig.editor->punchButton : rig.editor->clearButton).onClick();
        // Nothing processes audio in this test, so the word still holds what the clicks left in
        // it.
        EXPECT_EQ (rig.processor->requests.load(), c.after);
    }
}

struct Learn
{
    int before;
    std::vector<int> clicks;
    int after;
};

// A target of -1 means none is armed. Clicking button i arms i, unless i is already armed, which
// goes back to -1. The last row runs 0, then 3, then -1, then 2.
TEST (Controls, LearnButtonsArmDisarmAndReplace)
{
    const Learn cases[] = {
        { -1, { 1 }, 1 },       // LEARN Y arms 1
        { -1, { 1, 1 }, -1 },   // twice disarms
        { -1, { 0, 3 }, 3 },    // a second target replaces the first
        { 2, { 2 }, -1 },       // armed from elsewhere, disarmed by its button
        { -1, { 0, 3, 3, 2 }, 2 },
    };
    for (const auto& c : cases)
    {
        EditorRig rig;
        rig.processor->learn = c.before;
        for (auto i : c.clicks)
            rig.editor->learnButtons[static_cast<std::size_t> (i)].onClick();
        EXPECT_EQ (rig.processor->learn.load(), c.after);
    }
}

TEST (Controls, LearnButtonsLightFromTheLearnTargetAtEachTick)
{
    EditorRig rig;
    auto& e = *rig.editor;
    const char* texts[] = { "LEARN X", "LEARN Y", "LEARN TOUCH", "LEARN PANIC" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (e.learnButtons[static_cast<std::size_t> (i)].getButtonText(), texts[i]);
        // The buttons must not flip their own state when clicked, because the tick sets their
        // light from the learn target and the two could otherwise disagree.
        EXPECT_FALSE (e.learnButtons[static_cast<std::size_t> (i)].getClickingTogglesState());
    }

    // The order moves the light from one button to another, puts it out, then lights it again, so
    // a light that is never cleared would show.
    for (int target : { 2, 0, -1, 3 })
    {
        rig.processor->learn = target;
        e.timerCallback();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (e.learnButtons[static_cast<std::size_t> (i)].getToggleState(), i == target)
                << "target " << target << " button " << i;
    }

    // A click arms at once but lights only at the next tick.
    rig.processor->learn = -1;
    e.timerCallback();
    e.learnButtons[1].onClick();
    EXPECT_FALSE (e.learnButtons[1].getToggleState());
    e.timerCallback();
    EXPECT_TRUE (e.learnButtons[1].getToggleState());
}

TEST (Controls, PresetBoxAppliesItsPresetAndKeepsTheName)
{
    EditorRig rig;
    auto& box = rig.editor->presetBox;
    // Id 0 means nothing is selected, which is when the box shows its prompt.
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getTextWhenNothingSelected(), "CHOOSE YOUR PUNCH");
    ASSERT_EQ (box.getNumItems(), 6);
    EXPECT_EQ (box.getItemText (0), "Knockout / resonant punch");
    EXPECT_EQ (box.getItemText (5), "Slow Motion / reverse dive");

    // Both are moved first so that the preset's effect can be seen: the source must be put back to
    // 0, and the mix must still be 0.3 afterwards.
    rig.processor->set (P::source, 1.0f);
    rig.processor->set (P::mix, 0.3f);
    // Ids start at 1, so id 5 is the preset with index 4, the one whose values are listed in row4.
    box.setSelectedId (5, juce::sendNotificationSync);

    EXPECT_EQ (box.getText(), "Broken Knuckles / double hit");
    const std::pair<P::Parameter, float> row4[] = {
        { P::sound, 4 },     { P::shape, 3 },        { P::x, 0.6f },     { P::y, 0.8f },
        { P::attack, 2 },    { P::hold, 4 },         { P::decay, 310 },  { P::resonance, 0.4f },
        { P::sweep, 0.4f },  { P::drive, 0.5f },     { P::source, 0 },   { P::touch, 0 },
        { P::mix, 0.3f }, // presets leave the mix alone
    };
    // The tolerance is relative above 1 and absolute below it: the decay of 310 may miss by 0.031,
    // the resonance of 0.4 by 0.0001.
    for (const auto& [parameter, value] : row4)
        EXPECT_NEAR (rig.raw (parameter), value, 1e-4f * std::max (1.0f, value)) << P::id (parameter);
    EXPECT_EQ (rig.editor->soundBox.getText(), "Broken Circuit");

    // The box follows the loaded preset at the next tick, whatever loaded
    // it, and marks it once a control moves away from it.
    rig.processor->set (P::decay, 900.0f);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Broken Knuckles / double hit *");
    rig.processor->preset (0);
    // Loading through the processor does not touch the box; the old name and its star stay until
    // the tick.
    EXPECT_EQ (box.getText(), "Broken Knuckles / double hit *");
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Knockout / resonant punch");
    EXPECT_EQ (box.getSelectedId(), 1);
}

TEST (Controls, TooltipsOnlyWhereTheyHelp)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // Tooltips are expected on the five linear sliders and on slot 11, the punch mix; the other
    // knobs must have none.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (e.controls[static_cast<std::size_t> (i)].slider.getTooltip().isNotEmpty(), i < 5 || i == 11) << i;
    EXPECT_EQ (e.clearButton.getTooltip(),
               "Clear the remembered guitar and active envelope. Tracking resumes after the input goes quiet.");
    EXPECT_TRUE (e.punchButton.getTooltip().isEmpty());
    EXPECT_EQ (e.controls[11].slider.getTooltip(),
               "0 = original guitar. 1 = punched sound only. Use both for punch on top of your natural attack.");
}

} // namespace
} // namespace quorvel::test
