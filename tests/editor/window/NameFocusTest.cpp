// The preset box's name dialog in a real window: the name field has the
// keyboard focus once the dialog is open, so that a name typed at once goes
// into it (run under a window manager that maps new windows when it gets
// round to it, as desktop ones do).
#include "EditorRig.h"
#include "PresetHome.h"

#include <gtest/gtest.h>

#include <thread>

namespace juce
{
// The framework's own step of its message loop on Linux (the loop that a
// host or the standalone runs), one message at a time.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace quorvel::test
{
namespace
{

// Runs the message loop until `done` holds or `seconds` have passed.
template <typename Condition>
bool waitFor (Condition done, double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

TEST (NameDialog, TheNameFieldHasTheFocusOnceTheDialogIsOpen)
{
    PresetHome home;
    EditorRig rig;
    juce::DocumentWindow window ("The Quorvel", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (rig.editor.get(), true);
    window.setTopLeftPosition (40, 40);
    window.setVisible (true);
    window.toFront (true);
    ASSERT_TRUE (waitFor ([&] { return window.isShowing() && window.getPeer() != nullptr; }, 5.0));
    // The player's own click in the window.
    waitFor ([&] { rig.editor->grabKeyboardFocus(); return rig.editor->hasKeyboardFocus (true); }, 3.0);

    for (const auto* proposed : { "", "Electric Jab" })
    {
        SCOPED_TRACE (proposed);
        if (juce::String (proposed).isNotEmpty())
            rig.processor->preset (3);
        rig.editor->presetBox.perform (PresetBox::saveItem);
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr);
        auto* field = dialog->getTextEditor ("name");
        ASSERT_NE (field, nullptr);

        EXPECT_TRUE (waitFor ([&] { return field->hasKeyboardFocus (false); }, 3.0));
        // The proposed name is selected, so that typing replaces it.
        EXPECT_EQ (field->getHighlightedText(), field->getText());

        juce::Component::SafePointer<juce::AlertWindow> open (dialog);
        dialog->exitModalState (0);
        waitFor ([&] { return open == nullptr || ! open->isVisible(); }, 3.0);
    }

    // A name typed on the keyboard and Enter save it, as the player sees it.
    rig.editor->presetBox.perform (PresetBox::saveItem);
    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (waitFor ([&] { return dialog->getTextEditor ("name")->hasKeyboardFocus (false); }, 3.0));
    for (const auto& command : { juce::StringArray { "xdotool", "type", "--delay", "20", "Typed here" },
                                 juce::StringArray { "xdotool", "key", "Return" } })
    {
        juce::ChildProcess keys;
        ASSERT_TRUE (keys.start (command));
        ASSERT_TRUE (waitFor ([&] { return ! keys.isRunning(); }, 10.0));
    }
    EXPECT_TRUE (waitFor ([&] { return home.files().contains ("Typed here.quorvelpreset"); }, 5.0))
        << home.files().joinIntoString (", ");
    window.clearContentComponent();
}

} // namespace
} // namespace quorvel::test
