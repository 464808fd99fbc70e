// The preset box: the six factory presets and the player's own, with saving,
// overwriting, renaming and deleting them, and undo and redo, in its menu.
//
// The box shows the loaded preset (the processor's mark), with " *" once a
// control has moved away from it, and "CHOOSE YOUR PUNCH" while there is
// none. Its items are the presets (factory ones 1..6, the player's from
// userItem on), so that choosing one by keyboard or from a test works as a
// click does; the menu it opens is built afresh each time, after reading the
// preset folder again, so presets saved by another instance show up.
//
// Questions (a name to type, "replace it?") and messages go through three
// replaceable functions; by default they open the framework's alert windows
// over the editor, which works inside every host.
#pragma once

#include "PluginProcessor.h"
#include "UserPresets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class PresetBox : public juce::ComboBox
{
public:
    explicit PresetBox (QuorvelProcessor&);
    ~PresetBox() override;

    enum Item
    {
        userItem = 101, // the first of the player's presets, in listing order
        saveItem = 1001,
        overwriteItem,
        renameItem,
        deleteItem,
        undoItem,
        redoItem
    };

    // Reads the preset folder again and rebuilds the items.
    void reload();

    // Shows the loaded preset's name, if it moved; called by the editor's tick.
    void showLoaded();

    // The menu the box opens, built now.
    juce::PopupMenu menu();
    void showPopup() override;

    // What choosing an item of the menu does.
    void perform (int item);

    // The steps of the menu's actions, for the dialogs and for tests.
    void saveAs (const juce::String& typed);
    void overwrite (const juce::String& name);
    void rename (const juce::String& oldName, const juce::String& typed);
    void remove (const juce::String& name);

    const quorvel::presets::Listing& listing() const { return presets; }

    // A question with a button to confirm; the answer comes later.
    std::function<void (const juce::String& question, const juce::String& confirm, std::function<void (bool)>)> ask;
    // A name to type, proposing `initial`; called only when one was entered.
    std::function<void (const juce::String& title, const juce::String& initial, std::function<void (juce::String)>)> askName;
    // A message that something could not be done.
    std::function<void (const juce::String& message)> tell;

    // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, wherever in the editor
    // the keys arrive (the editor adds it to itself).
    struct UndoKeys : juce::KeyListener
    {
        explicit UndoKeys (QuorvelProcessor& p) : processor (p) {}
        bool keyPressed (const juce::KeyPress&, juce::Component*) override;
        QuorvelProcessor& processor;
    } keys;

private:
    // The loaded preset when it is one of the player's and still in the folder.
    const quorvel::presets::Preset* loadedUserPreset() const;
    void saveTo (const juce::String& name, const quorvel::presets::Preset* replacing);
    void showDialogs();

    QuorvelProcessor& processor;
    quorvel::presets::Listing presets;
    juce::String shown;
    std::unique_ptr<juce::AlertWindow> nameDialog;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};
