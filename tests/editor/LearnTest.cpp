// The learn buttons say what they learned, the status line says which one is
// waiting, and a right-click forgets without arming anything.
#include "EditorRig.h"

namespace quorvel::test
{
namespace
{

// The separator between a button's name and what it learned. Its escaped bytes are UTF-8, so they
// are wrapped in CharPointer_UTF8; a juce::String made from a plain char pointer expects ASCII.
juce::String dot()
{
    return juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));
}

// The assignment is one number for both kinds: -1 is nothing, 0 to 127 a controller, and 128 to
// 255 a note plus 128, so 188 is note 188 - 128 = 60.
struct Named
{
    int target;
    float assignment;
    juce::String text;
};

TEST (Learn, ButtonTextsNameTheControllerOrNoteLearned)
{
    const Named cases[] = {
        { 0, -1.0f, "LEARN X" }, { 0, 74.0f, "LEARN X" + dot() + "CC 74" }, { 1, 0.0f, "LEARN Y" + dot() + "CC 0" },
        { 1, 127.0f, "LEARN Y" + dot() + "CC 127" }, { 2, 188.0f, "LEARN TOUCH" + dot() + "NOTE 60" },
        { 3, 128.0f, "LEARN PANIC" + dot() + "NOTE 0" }, { 3, 255.0f, "LEARN PANIC" + dot() + "NOTE 127" },
        { 2, std::nanf (""), "LEARN TOUCH" }, { 2, 300.0f, "LEARN TOUCH" }, // beyond any range: nothing to name
    };
    for (const auto& c : cases)
        EXPECT_EQ (QuorvelEditor::learnText (c.target, c.assignment), c.text) << c.target << " " << c.assignment;
}

// Follows one learn from start to end: the click arms the target, the note is stored and ends the
// wait at once, and the button's light and text catch up only at the tick.
TEST (Learn, AButtonShowsWhatTheAudioThreadLearnedAtTheNextTick)
{
    EditorRig rig;
    auto& p = *rig.processor;
    auto& e = *rig.editor;
    e.learnButtons[2].onClick(); // LEARN TOUCH waits
    e.timerCallback();
    EXPECT_TRUE (e.learnButtons[2].getToggleState());
    EXPECT_EQ (QuorvelEditor::modeStatus (p.learn.load(), false, 0.0f), "LEARN TOUCH / MOVE A CONTROLLER OR HIT A PAD");

    p.midi (juce::MidiMessage::noteOn (10, 38, 1.0f)); // a drum pad, on the audio thread
    EXPECT_EQ (p.learn.load(), -1);
    EXPECT_EQ (e.learnButtons[2].getButtonText(), "LEARN TOUCH") << "not before the tick";
    e.timerCallback();
    EXPECT_FALSE (e.learnButtons[2].getToggleState());
    EXPECT_EQ (e.learnButtons[2].getButtonText(), "LEARN TOUCH" + dot() + "NOTE 38");
    // The other three must still show their bare names, so the note went to the armed target
    // alone.
    for (int i : { 0, 1, 3 })
        EXPECT_EQ (e.learnButtons[static_cast<std::size_t> (i)].getButtonText(), QuorvelEditor::learnText (i, -1.0f));
}

// A single right-button press at a fixed point, with no drag. The same event serves for both the
// press and the release.
juce::MouseEvent rightClick (juce::Component& target)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at { 20.0f, 10.0f };
    return { juce::Desktop::getInstance().getMainMouseSource(), at,
        juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &target, &target, now, at, now, 1,
        false };
}

TEST (Learn, RightClickOpensTheMenuWithoutArming)
{
    EditorRig rig;
    auto& learnX = rig.editor->learnButtons[0];
    int menus = 0;
    learnX.onMenu = [&] { ++menus; }; // in place of the real menu, which needs a screen
    auto& button = static_cast<juce::Component&> (learnX); // as the framework delivers the mouse
    button.mouseDown (rightClick (button));
    // The release is needed as well: a button clicks when the mouse comes up, so arming by mistake
    // would show only after this.
    button.mouseUp (rightClick (button));
    EXPECT_EQ (menus, 1);
    EXPECT_EQ (rig.processor->learn.load(), -1) << "a right-click arms nothing";

    // A left click still arms.
    button.mouseDown (mouseEvent (button, { 20, 10 }, { 20, 10 }));
    button.mouseUp (mouseEvent (button, { 20, 10 }, { 20, 10 }));
    EXPECT_EQ (menus, 1);
    EXPECT_EQ (rig.processor->learn.load(), 0);
}

TEST (Learn, TheMenuForgetsWhatWasLearned)
{
    EditorRig rig;
    auto& p = *rig.processor;
    auto& e = *rig.editor;

    // Returns a copy of the menu's single item and fails if there are none or more. The copy
    // matters because the menu passed in is a temporary that is gone once the call's statement
    // ends.
    const auto only = [] (const juce::PopupMenu& menu)
    {
        juce::PopupMenu::MenuItemIterator items (menu);
        EXPECT_TRUE (items.next());
        const auto item = items.getItem();
        EXPECT_FALSE (items.next()) << "one item";
        return item;
    };
    const auto nothing = only (e.learnMenu (1));
    EXPECT_EQ (nothing.text, "NOTHING LEARNED");
    EXPECT_FALSE (nothing.isEnabled);

    p.set (P::ccY, 21.0f);
    // Notes are stored 128 above their number, so note 36 becomes 164, the value checked again
    // below.
    p.set (P::ccPanic, 128.0f + 36.0f);
    const auto forgetY = only (e.learnMenu (1));
    EXPECT_EQ (forgetY.text, "FORGET CC 21");
    EXPECT_TRUE (forgetY.isEnabled);
    EXPECT_EQ (forgetY.itemID, 1);
    EXPECT_EQ (only (e.learnMenu (3)).text, "FORGET NOTE 36");

    p.learn = 1; // forgetting while armed stops the wait too
    e.forget (1);
    EXPECT_EQ (rig.raw (P::ccY), -1.0f);
    EXPECT_EQ (p.learn.load(), -1);
    EXPECT_EQ (rig.raw (P::ccPanic), 164.0f) << "the others keep theirs";
    e.timerCallback();
    EXPECT_EQ (e.learnButtons[1].getButtonText(), "LEARN Y");

    // A controller forgotten no longer moves Y.
    const auto y = rig.raw (P::y);
    // Controller 21 was the one assigned to Y, sent here at its highest value so that a leftover
    // assignment would be likely to move Y.
    p.midi (juce::MidiMessage::controllerEvent (1, 21, 127));
    EXPECT_EQ (rig.raw (P::y), y);
}

} // namespace
} // namespace quorvel::test
