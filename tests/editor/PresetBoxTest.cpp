// The preset box as a player uses it: saving, overwriting, renaming, deleting
// and loading presets of their own beside the factory ones, the loaded name
// and its edited mark, hostile files shown as skipped, and undo and redo from
// its menu, from the keys and after a knob's whole drag.
#include "EditorRig.h"
#include "PresetHome.h"
#include "PresetTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorvel::test
{
namespace
{

// The box's questions answered as a test says, and what it was told.
struct Answers
{
    explicit Answers (PresetBox& box)
    {
        box.askName = [this] (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> entered)
        {
            asked.add (title + " [" + initial + "]");
            if (! names.empty())
            {
                const auto name = names.front();
                names.erase (names.begin());
                entered (name);
            }
        };
        box.ask = [this] (const juce::String& question, const juce::String&, std::function<void (bool)> answer)
        {
            asked.add (question);
            answer (yes);
        };
        box.tell = [this] (const juce::String& message) { told.add (message); };
    }

    std::vector<juce::String> names; // typed into the next name dialogs
    bool yes = true;                 // the answer to every question
    juce::StringArray asked, told;
};

// The texts of a menu's items, submenus' items indented.
juce::StringArray itemsOf (const juce::PopupMenu& menu, const juce::String& indent = {})
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (indent + item.text + (item.isEnabled ? "" : " (off)") + (item.isTicked ? " (ticked)" : ""));
        if (item.subMenu != nullptr)
            texts.addArray (itemsOf (*item.subMenu, indent + "  "));
    }
    return texts;
}

TEST (PresetBox, SaveOverwriteRenameAndDeleteYourOwn)
{
    PresetHome home;
    EditorRig rig;
    auto& box = rig.editor->presetBox;
    Answers answers (box);
    EXPECT_EQ (box.getText(), "");
    EXPECT_EQ (box.getTextWhenNothingSelected(), "CHOOSE YOUR PUNCH");

    // Save as: a name with a slash, kept as typed; the box shows it.
    rig.processor->preset (3);
    rig.processor->set (P::decay, 300.0f);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Electric Jab / ring zap *");
    answers.names = { "  Jab/Long  " };
    box.perform (PresetBox::saveItem);
    EXPECT_EQ (home.files(), juce::StringArray ({ "Jab_Long.quorvelpreset" }));
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Jab/Long");
    ASSERT_EQ (box.getNumItems(), 7);
    EXPECT_EQ (box.getItemText (6), "Jab/Long");

    // A control moves: marked; saving over it asks, and then the mark goes.
    rig.processor->set (P::decay, 900.0f);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Jab/Long *");
    answers.yes = false;
    box.perform (PresetBox::overwriteItem);
    EXPECT_TRUE (answers.asked[answers.asked.size() - 1].contains ("Replace the preset"));
    quorvel::presets::Preset read;
    ASSERT_EQ (quorvel::presets::read (home.folder().getChildFile ("Jab_Long.quorvelpreset"), read), "");
    EXPECT_NEAR (read.values[P::decay], 300.0f, 1e-3f); // a no leaves it
    answers.yes = true;
    box.perform (PresetBox::overwriteItem);
    ASSERT_EQ (quorvel::presets::read (home.folder().getChildFile ("Jab_Long.quorvelpreset"), read), "");
    EXPECT_NEAR (read.values[P::decay], 900.0f, 1e-2f);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Jab/Long");

    // Saving a new one under the same name in other letters asks before replacing.
    answers.names = { "JAB/LONG" };
    answers.yes = false;
    box.perform (PresetBox::saveItem);
    EXPECT_TRUE (answers.asked[answers.asked.size() - 1].contains ("exists already"));
    EXPECT_EQ (home.files(), juce::StringArray ({ "Jab_Long.quorvelpreset" }));

    // Rename: a new file, the old one gone, the box follows.
    answers.yes = true;
    answers.names = { "Long Jab" };
    box.perform (PresetBox::renameItem);
    EXPECT_EQ (home.files(), juce::StringArray ({ "Long Jab.quorvelpreset" }));
    ASSERT_EQ (quorvel::presets::read (home.folder().getChildFile ("Long Jab.quorvelpreset"), read), "");
    EXPECT_EQ (read.name, "Long Jab");
    EXPECT_NEAR (read.values[P::decay], 900.0f, 1e-2f);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Long Jab");

    // Delete asks; afterwards nothing is loaded.
    box.perform (PresetBox::deleteItem);
    EXPECT_TRUE (answers.asked[answers.asked.size() - 1].contains ("Delete the preset"));
    EXPECT_TRUE (home.files().isEmpty());
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "");
    EXPECT_EQ (box.getNumItems(), 6);
    EXPECT_TRUE (answers.told.isEmpty()) << answers.told.joinIntoString ("\n");
}

TEST (PresetBox, LoadsYourPresetAndShowsItAfterAStateLoad)
{
    PresetHome home;
    juce::MemoryBlock state;
    {
        EditorRig rig;
        Answers answers (rig.editor->presetBox);
        rig.processor->set (P::sound, 5.0f);
        rig.processor->set (P::hold, 77.0f);
        answers.names = { "Dive" };
        rig.editor->presetBox.perform (PresetBox::saveItem);
    }
    EditorRig rig;
    auto& box = rig.editor->presetBox;
    box.reload();
    ASSERT_EQ (box.getNumItems(), 7);
    box.setSelectedId (PresetBox::userItem, juce::sendNotificationSync);
    EXPECT_EQ (rig.raw (P::sound), 5.0f);
    EXPECT_NEAR (rig.raw (P::hold), 77.0f, 1e-3f);
    rig.processor->getStateInformation (state);

    // A new processor and editor, as after a restart: the name is back.
    EditorRig again;
    again.processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    again.editor->timerCallback();
    EXPECT_EQ (again.editor->presetBox.getText(), "Dive");
    const auto items = itemsOf (again.editor->presetBox.menu());
    EXPECT_TRUE (items.contains ("Dive (ticked)")) << items.joinIntoString ("\n");
}

// Every preset the menu lists, the first and the last of each kind
// included, is applied by choosing it there or in the box, and then shown
// and ticked.
TEST (PresetBox, EveryPresetInTheMenuAppliesThatPreset)
{
    PresetHome home;
    EditorRig rig;
    auto& box = rig.editor->presetBox;
    Answers answers (box);
    const std::pair<const char*, float> own[] = { { "Alpha", 50.0f }, { "Zed", 77.0f } }; // name, hold
    for (const auto& [name, hold] : own)
    {
        rig.processor->set (P::hold, hold);
        answers.names = { name };
        box.perform (PresetBox::saveItem);
    }
    box.reload();

    struct Entry
    {
        int id;
        juce::String text;
    };
    std::vector<Entry> entries;
    const auto menu = box.menu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (const auto id = it.getItem().itemID; (id >= 1 && id <= quorvel::presetCount) || (id >= PresetBox::userItem && id < PresetBox::saveItem))
            entries.push_back ({ id, it.getItem().text });
    ASSERT_EQ (entries.size(), static_cast<std::size_t> (quorvel::presetCount) + 2);

    const auto decayAt = std::find (std::begin (quorvel::presetSets), std::end (quorvel::presetSets), P::decay)
                         - std::begin (quorvel::presetSets);
    for (const bool fromMenu : { true, false })
        for (const auto& e : entries)
        {
            SCOPED_TRACE (e.text + (fromMenu ? " from the menu" : " in the box"));
            rig.processor->resetToDefaults();
            rig.editor->timerCallback();
            ASSERT_EQ (box.getText(), "");
            if (fromMenu)
                box.perform (e.id);
            else
                box.setSelectedId (e.id, juce::sendNotificationSync);
            rig.editor->timerCallback();
            EXPECT_EQ (box.getText(), e.text);
            EXPECT_EQ (rig.processor->presetShown(), e.text);
            EXPECT_TRUE (itemsOf (box.menu()).contains (e.text + " (ticked)"));
            if (e.id <= quorvel::presetCount)
                EXPECT_NEAR (rig.raw (P::decay), quorvel::presetTable[e.id - 1].values[decayAt], 1e-3f);
            else
                EXPECT_NEAR (rig.raw (P::hold), own[e.id - PresetBox::userItem].second, 1e-3f);
        }
    EXPECT_TRUE (answers.told.isEmpty()) << answers.told.joinIntoString ("\n");
}

TEST (PresetBox, NamesItCannotSaveAndAFolderItCannotWriteAreSaid)
{
    PresetHome home;
    EditorRig rig;
    auto& box = rig.editor->presetBox;
    Answers answers (box);
    for (const auto* name : { "", " \t ", "Knockout" })
    {
        answers.names = { name };
        box.perform (PresetBox::saveItem);
    }
    ASSERT_EQ (answers.told.size(), 3);
    EXPECT_TRUE (answers.told[0].contains ("needs a name"));
    EXPECT_TRUE (answers.told[2].contains ("factory preset"));

    ASSERT_TRUE (home.data().getChildFile ("quorvel").replaceWithText ("in the way"));
    answers.names = { "Mine" };
    box.perform (PresetBox::saveItem);
    ASSERT_EQ (answers.told.size(), 4);
    EXPECT_TRUE (answers.told[3].contains ("cannot be made")) << answers.told[3];
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), ""); // nothing saved, nothing claimed
}

TEST (PresetBox, TheMenuListsBothKindsSkippedFilesAndUndo)
{
    PresetHome home;
    EditorRig rig;
    auto& box = rig.editor->presetBox;
    Answers answers (box);
    answers.names = { "Zed" };
    box.perform (PresetBox::saveItem);
    ASSERT_TRUE (home.folder().getChildFile ("broken.quorvelpreset").replaceWithText ("not a preset"));
    rig.processor->preset (1);
    box.reload();

    const auto items = itemsOf (box.menu());
    const juce::StringArray expected {
        "FACTORY PRESETS",
        "Knockout / resonant punch",
        "Rubber Glove / sub body (ticked)",
        "Talking Fist / vowel punch",
        "Electric Jab / ring zap",
        "Broken Knuckles / double hit",
        "Slow Motion / reverse dive",
        "YOUR PRESETS",
        "Zed",
        "Files skipped (1)",
        "  broken.quorvelpreset: not a preset of The Quorvel: it does not start like a saved state (off)",
        "",
        "Save as new preset...",
        "Save over your preset (off)",
        "Rename your preset... (off)",
        "Delete your preset... (off)",
        "",
        juce::String ("Undo preset \"Rubber Glove\"    Ctrl+Z"),
        "Redo    Ctrl+Shift+Z (off)",
    };
    EXPECT_EQ (items.joinIntoString ("\n"), expected.joinIntoString ("\n"));

    box.perform (PresetBox::undoItem);
    EXPECT_NEAR (rig.raw (P::decay), 240.0f, 1e-3f);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Zed");
    box.perform (PresetBox::redoItem);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getText(), "Rubber Glove / sub body");
}

TEST (PresetBox, AKnobsWholeDragIsOneStepAndTheKeysUndoAndRedoIt)
{
    PresetHome home;
    EditorRig rig;
    auto& e = *rig.editor;
    auto& knob = e.controls[7].slider; // DECAY
    ASSERT_EQ (e.controls[7].parameter, P::decay);
    const auto start = rig.raw (P::decay);
    const juce::Point<float> at { knob.getWidth() * 0.5f, knob.getHeight() * 0.4f };
    knob.mouseDown (mouseEvent (knob, at, at));
    for (int i = 1; i <= 10; ++i)
        knob.mouseDrag (mouseEvent (knob, at.translated (0.0f, -6.0f * static_cast<float> (i)), at));
    knob.mouseUp (mouseEvent (knob, at.translated (0.0f, -60.0f), at));
    const auto dragged = rig.raw (P::decay);
    ASSERT_GT (dragged, start + 10.0f);

    const juce::KeyPress undo ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redo ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress redoY ('y', juce::ModifierKeys::commandModifier, 0);
    EXPECT_TRUE (e.presetBox.keys.keyPressed (undo, &knob));
    EXPECT_EQ (rig.raw (P::decay), start); // the whole drag, in one step
    EXPECT_FALSE (rig.processor->history.canUndo());
    EXPECT_TRUE (e.presetBox.keys.keyPressed (redo, &knob));
    EXPECT_EQ (rig.raw (P::decay), dragged);
    EXPECT_TRUE (e.presetBox.keys.keyPressed (undo, &knob));
    EXPECT_TRUE (e.presetBox.keys.keyPressed (redoY, &knob));
    EXPECT_EQ (rig.raw (P::decay), dragged);
    EXPECT_FALSE (e.presetBox.keys.keyPressed (juce::KeyPress ('z'), &knob)); // a plain z is the host's

    // The editor takes the focus on a click, so that the keys reach it.
    EXPECT_TRUE (e.getWantsKeyboardFocus());
}

} // namespace
} // namespace quorvel::test
