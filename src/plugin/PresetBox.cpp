/*
 * Runs the box that lists factory and player presets and carries out the actions in its menu. A
 * choice from the box's item list or from the popup arrives as an item number in perform(), which
 * drives the processor directly or opens a dialog whose answer continues in a later callback. The
 * listing read from the preset folder is shared by the menu, the item numbers and the lookups, and
 * reload() replaces it, so the steps after an answer read the folder and look names up again. What
 * counts as loaded is the processor's mark; the box just mirrors it.
 */
#include "PresetBox.h"
#include "PresetTable.h"
#include "SavedState.h"

#include "FileCheck.h"

namespace
{
const juce::String nothingLoaded = "CHOOSE YOUR PUNCH";

// The dialog that asks for a preset's name. Typing goes into its field at
// once: the field takes the keyboard focus as soon as the dialog's window can
// have it. A window can take the focus only once it is on the screen, which
// it is when the window manager has got round to mapping it, some time after
// it was opened; and a window manager that then activates the window hands
// the focus to whichever of its parts the framework picks first. So the field
// comes first in the dialog's focus order, and it tries again on a short
// timer until it has had the focus once, for as long as the dialog is open
// and at most for two seconds (after that the player's click does it).
class NameDialog : public juce::AlertWindow, private juce::Timer
{
public:
    // The field is registered under the key "name", and every later lookup, here and in askName,
    // must use that same key.
    NameDialog (const juce::String& title, const juce::String& initial, juce::Component* over)
        : AlertWindow ("The Quorvel", title, juce::MessageBoxIconType::NoIcon, over)
    {
        addTextEditor ("name", initial, "Name:");
        // The numbers are the modal results: askName accepts 1 and treats anything else as
        // cancelled, so Return confirms and Escape gives up.
        addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
        addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        if (auto* field = getTextEditor ("name"))
            field->setExplicitFocusOrder (1);
    }

    // Gives the name field the focus, now or as soon as the window takes it.
    void focusName()
    {
        tries = 0;
        timerCallback();
    }

private:
    // One attempt at taking the focus, called directly first and then by the timer. The counter
    // lets 100 attempts through, 20 ms apart, which makes about two seconds; the call after that
    // stops the timer. It also stops once the dialog is no longer the foremost modal one, so it
    // does not pull the focus away from another dialog.
    void timerCallback() override
    {
        auto* field = getTextEditor ("name");
        if (field == nullptr || ! isCurrentlyModal() || ++tries > 100)
        {
            stopTimer();
            return;
        }
        if (! field->hasKeyboardFocus (false))
            field->grabKeyboardFocus(); // selects the proposed name, so that typing replaces it
        // The focus is checked again after the grab, because the request can fail while the window
        // is not ready. The timer is started just once and keeps ticking until one of the stops
        // above.
        if (field->hasKeyboardFocus (false))
            stopTimer();
        else if (! isTimerRunning())
            startTimer (20);
    }

    int tries = 0;
};

// Puts the quotation marks around a name for messages and menu items. The marks lie outside ASCII,
// so they must be passed as UTF-8 explicitly; juce::String expects ASCII from a plain char
// pointer.
juce::String quoted (const juce::String& name)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + name + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
}
} // namespace

PresetBox::PresetBox (QuorvelProcessor& p) : keys (p), processor (p)
{
    setTextWhenNothingSelected (nothingLoaded);
    setTooltip ("Factory presets and your own: save, overwrite, rename and delete them here. Undo: Ctrl+Z, "
                "redo: Ctrl+Shift+Z.");
    showDialogs();
    reload();
    // Item ids are the same numbers perform() takes. Id 0 means that no item is selected, so it is
    // not an action.
    onChange = [this]
    {
        if (const auto chosen = getSelectedId(); chosen >= 1)
            perform (chosen);
    };
}

// Dialog and menu callbacks hold their own copy of this shared flag and may run after the box is
// gone. They test it before touching the box, so it has to turn false here.
PresetBox::~PresetBox()
{
    *alive = false;
}

// Installs the default dialogs. The parent component is looked up when a dialog opens, not here,
// since the constructor runs before the box has been placed in a parent.
void PresetBox::showDialogs()
{
    // The answer is called for a refusal too, with false; only result 1, the confirming button,
    // counts as yes.
    ask = [this] (const juce::String& question, const juce::String& confirm, std::function<void (bool)> answer)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                          .withTitle ("The Quorvel")
                                          .withMessage (question)
                                          .withButton (confirm)
                                          .withButton ("Cancel")
                                          .withAssociatedComponent (getParentComponent()),
                                      [answer, alive = alive] (int result)
                                      {
                                          if (*alive)
                                              answer (result == 1);
                                      });
    };
    tell = [this] (const juce::String& message)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("The Quorvel")
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (getParentComponent()),
                                      nullptr);
    };
    askName = [this] (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> entered)
    {
        // The raw pointer keeps the NameDialog type, which the owning member does not have, for
        // the focusName() call below. Storing the new dialog destroys a previous one, whose
        // callback then finds its safe pointer empty.
        auto owned = std::make_unique<NameDialog> (title, initial, getParentComponent());
        auto* dialog = owned.get();
        nameDialog = std::move (owned);
        dialog->enterModalState (true, juce::ModalCallbackFunction::create (
                                           [safe = juce::Component::SafePointer<juce::AlertWindow> (dialog), entered,
                                            alive = alive] (int result)
                                           {
                                               // Gone with the box, or replaced by another dialog.
                                               if (! *alive || safe == nullptr)
                                                   return;
                                               // Hidden first, so that a question or message raised
                                               // by the entered name does not appear together with
                                               // this dialog. The object itself lives on in
                                               // nameDialog until it is replaced or the box goes;
                                               // that is why enterModalState is told not to delete
                                               // it.
                                               safe->setVisible (false);
                                               if (result == 1)
                                                   entered (safe->getTextEditorContents ("name"));
                                           }),
                                 false);
        // Must follow enterModalState: the focus attempts end at once while the dialog is not
        // modal.
        dialog->focusName();
    };
}

// Pointers into the earlier listing are invalid after this call. Items are numbered by position,
// so the third of the player's presets gets 101 + 2 = 103. No notification is sent, since a change
// notice would load a preset through onChange.
void PresetBox::reload()
{
    presets = quorvel::presets::list();
    clear (juce::dontSendNotification);
    for (int i = 0; i < quorvel::presetCount; ++i)
        addItem (quorvel::presetTitle (i), i + 1);
    for (std::size_t i = 0; i < presets.presets.size(); ++i)
        addItem (presets.presets[i].name, userItem + static_cast<int> (i));
    shown = "-"; // shown again at once
    showLoaded();
}

// Compares with the text last shown, so repeated calls leave the box alone until the mark's text
// changes. setText selects the item with exactly that text; when none matches, as with a name
// followed by " *", it displays the text with no item selected.
void PresetBox::showLoaded()
{
    const auto loaded = processor.presetShown();
    if (loaded == shown)
        return;
    shown = loaded;
    if (loaded.isEmpty())
        setSelectedId (0, juce::dontSendNotification);
    else
        setText (loaded, juce::dontSendNotification);
}

// Null when nothing is loaded, when a factory preset is, or when the listing has no preset of that
// name. The result points into the listing and lasts until the next reload().
const quorvel::presets::Preset* PresetBox::loadedUserPreset() const
{
    const auto& mark = processor.history.mark;
    return mark.empty() || mark.factory >= 0 ? nullptr : quorvel::presets::find (presets, mark.name);
}

// Works from the listing as it stands, without reading the folder. Lines that merely inform are
// disabled and carry -1, because PopupMenu reserves 0 for a menu closed without a choice.
juce::PopupMenu PresetBox::menu()
{
    const auto& mark = processor.history.mark;
    juce::PopupMenu m;
    m.addSectionHeader ("FACTORY PRESETS");
    for (int i = 0; i < quorvel::presetCount; ++i)
        m.addItem (i + 1, quorvel::presetTitle (i), true, mark.factory == i);

    m.addSectionHeader ("YOUR PRESETS");
    if (presets.presets.empty())
        m.addItem (-1, "(none saved yet)", false);
    for (std::size_t i = 0; i < presets.presets.size(); ++i)
    {
        const auto& name = presets.presets[i].name;
        m.addItem (userItem + static_cast<int> (i), name, true, mark.factory < 0 && name.equalsIgnoreCase (mark.name));
    }
    if (presets.problem.isNotEmpty())
        m.addItem (-1, presets.problem, false);
    if (! presets.skipped.empty())
    {
        juce::PopupMenu skipped;
        for (const auto& s : presets.skipped)
            skipped.addItem (-1, s.file.getFileName() + ": " + s.reason, false);
        m.addSubMenu ("Files skipped (" + juce::String (presets.skipped.size()) + ")", skipped);
    }

    m.addSeparator();
    m.addItem (saveItem, "Save as new preset...");
    // Without a loaded preset of the player's, the three actions stay in the menu, disabled and
    // with general wording. perform() makes the same null test, since it can be called without the
    // menu.
    const auto* loaded = loadedUserPreset();
    const auto name = loaded != nullptr ? quoted (loaded->name) : juce::String();
    m.addItem (overwriteItem, loaded != nullptr ? "Save over " + name : juce::String ("Save over your preset"), loaded != nullptr);
    m.addItem (renameItem, loaded != nullptr ? "Rename " + name + "..." : juce::String ("Rename your preset..."), loaded != nullptr);
    m.addItem (deleteItem, loaded != nullptr ? "Delete " + name + "..." : juce::String ("Delete your preset..."), loaded != nullptr);

    m.addSeparator();
    const auto& history = processor.history;
    // The name of the step is asked for only when there is one. The key text is just a label;
    // UndoKeys handles the keys themselves.
    m.addItem (undoItem, history.canUndo() ? "Undo " + history.undoName() + "    Ctrl+Z" : juce::String ("Undo    Ctrl+Z"),
               history.canUndo());
    m.addItem (redoItem,
               history.canRedo() ? "Redo " + history.redoName() + "    Ctrl+Shift+Z" : juce::String ("Redo    Ctrl+Shift+Z"),
               history.canRedo());
    return m;
}

void PresetBox::showPopup()
{
    // Must come before menu(), so that the item numbers on offer index the listing that perform()
    // looks into.
    reload();
    auto m = menu();
    m.setLookAndFeel (&getLookAndFeel()); // the editor's colours, as the box's own list would have
    m.showMenuAsync (juce::PopupMenu::Options()
                              .withTargetComponent (this)
                              .withMinimumWidth (getWidth())
                              .withStandardItemHeight (24),
                          [this, alive = alive] (int result)
                          {
                              if (! *alive)
                                  return;
                              // Needed after a dismissal as well: the combo box otherwise still
                              // takes its popup for open and ignores the next click. The choice
                              // goes straight to perform() rather than through the selection, so
                              // picking the preset already selected loads it again.
                              hidePopup();
                              if (result != 0)
                                  perform (result);
                          });
}

void PresetBox::perform (int item)
{
    // This points into the listing, which the reload at the end replaces while a name dialog may
    // still be open. The rename callback therefore captures a copy of the name, not the pointer.
    const auto* loaded = loadedUserPreset();
    // Items 1 to 6 become factory indices 0 to 5; item 103 becomes entry 2 of the player's
    // listing. A number outside the listing, or an action that needs a loaded preset when there is
    // none, changes nothing.
    if (item >= 1 && item <= quorvel::presetCount)
        processor.preset (item - 1);
    else if (item >= userItem && item < userItem + static_cast<int> (presets.presets.size()))
    {
        // Read again: the file may have changed since the listing.
        const auto& listed = presets.presets[static_cast<std::size_t> (item - userItem)];
        // Read into a local first, so a file that cannot be read leaves the current sound as it
        // was.
        quorvel::presets::Preset preset;
        if (const auto error = quorvel::presets::read (listed.file, preset); error.isNotEmpty())
            tell ("The preset " + quoted (listed.name) + " cannot be loaded: " + error + ".");
        else
            processor.preset (preset);
    }
    else if (item == saveItem)
        askName ("Save the sound as a new preset", loaded != nullptr ? loaded->name : juce::String(),
                 [this] (juce::String typed) { saveAs (typed); });
    else if (item == overwriteItem && loaded != nullptr)
        overwrite (loaded->name);
    else if (item == renameItem && loaded != nullptr)
        askName ("Rename the preset " + quoted (loaded->name), loaded->name,
                 [this, name = loaded->name] (juce::String typed) { rename (name, typed); });
    else if (item == deleteItem && loaded != nullptr)
        remove (loaded->name);
    else if (item == undoItem)
        processor.undo();
    else if (item == redoItem)
        processor.redo();
    shown = "-";
    // Runs after failures too: the combo box may already display the chosen item, and this puts
    // back the name the processor reports.
    reload();
}

void PresetBox::saveAs (const juce::String& typed)
{
    // The cleaned name is the one checked, looked up and saved, so the typed text plays no further
    // part.
    const auto name = quorvel::presets::cleanName (typed);
    if (const auto problem = quorvel::presets::nameProblem (name); problem.isNotEmpty())
    {
        tell ("The preset was not saved: " + problem + ".");
        return;
    }
    // A preset added to the folder since the last listing must be noticed here, before its name is
    // reused.
    reload();
    if (const auto* existing = quorvel::presets::find (presets, name))
    {
        ask ("A preset named " + quoted (existing->name) + " exists already. Replace it with the current sound?",
             "Replace",
             [this, name] (bool yes)
             {
                 if (! yes)
                     return;
                 // The answer can come much later, so the preset is looked up afresh. If it has
                 // disappeared meanwhile, the lookup gives null and the sound is saved as a new
                 // file.
                 reload();
                 saveTo (name, quorvel::presets::find (presets, name));
             });
        return;
    }
    saveTo (name, nullptr);
}

void PresetBox::overwrite (const juce::String& name)
{
    ask ("Replace the preset " + quoted (name) + " with the current sound?", "Replace",
         [this, name] (bool yes)
         {
             if (! yes)
                 return;
             reload();
             const auto* existing = quorvel::presets::find (presets, name);
             // Its file gone meanwhile: it is saved anew under its name.
             saveTo (existing != nullptr ? existing->name : name, existing);
         });
}

// Writes the current sound under the name, over the file of `replacing` or to a new one when that
// is null. Both arguments may refer into the listing, so neither may be used after the reload at
// the end.
void PresetBox::saveTo (const juce::String& name, const quorvel::presets::Preset* replacing)
{
    juce::File written;
    const auto* file = replacing != nullptr ? &replacing->file : nullptr;
    // The mark moves only after a successful write; on an error the box goes on showing what was
    // loaded before.
    if (const auto error = quorvel::presets::write (name, processor.presetState (name), file, written); error.isNotEmpty())
        tell ("The preset " + quoted (name) + " was not saved: " + error + ".");
    else
        processor.markSaved (name);
    reload();
}

// Renames by writing the stored data under the new name and then removing the old file. The data
// comes from the preset's file, not from the controls, so unsaved changes to the sound do not slip
// into it.
void PresetBox::rename (const juce::String& oldName, const juce::String& typed)
{
    const auto name = quorvel::presets::cleanName (typed);
    if (const auto problem = quorvel::presets::nameProblem (name); problem.isNotEmpty())
    {
        tell ("The preset was not renamed: " + problem + ".");
        return;
    }
    reload();
    const auto* old = quorvel::presets::find (presets, oldName);
    if (old == nullptr)
    {
        tell ("The preset " + quoted (oldName) + " is no longer in the preset folder.");
        return;
    }
    const auto* other = quorvel::presets::find (presets, name);
    // Used both directly and as the answer to the question, so it captures names and looks both
    // presets up again instead of keeping `old` and `other`.
    const auto move = [this, oldName, name] (bool yes)
    {
        if (! yes)
            return;
        reload();
        const auto* from = quorvel::presets::find (presets, oldName);
        const auto* onto = quorvel::presets::find (presets, name);
        if (from == nullptr)
            return;
        juce::MemoryBlock data;
        if (const auto error = quorvel::render::readRegularFile (from->file, quorvel::state::sizeLimit, data); error.isNotEmpty())
        {
            tell ("The preset " + quoted (oldName) + " was not renamed: " + error + ".");
            return;
        }
        // The same file when only the case or the spelling changes, else the
        // other preset's file (confirmed) or a new one; the old file goes
        // only once the new one is complete.
        const auto sameFile = onto != nullptr && onto->file == from->file;
        // Renaming "Jab" to "Hook" with no "Hook" listed gives null here and a new file; with
        // another "Hook" listed, that preset's file is the one replaced. In both cases the file of
        // "Jab" is removed afterwards.
        const juce::File* target = onto != nullptr ? &onto->file : nullptr;
        const auto fromFile = from->file;
        juce::File written;
        if (const auto error = quorvel::presets::write (name, quorvel::presets::named (data, name), target, written);
            error.isNotEmpty())
        {
            tell ("The preset " + quoted (oldName) + " was not renamed: " + error + ".");
            return;
        }
        // The second test covers a new name that ends up in the same file, where removing the old
        // one would delete what was just written. If the removal fails, both presets remain and
        // the rename still counts.
        if (! sameFile && written != fromFile)
            if (const auto error = quorvel::presets::remove ({ oldName, fromFile, {} }); error.isNotEmpty())
                tell ("The preset was saved as " + quoted (name) + ", but the old one stays: " + error + ".");
        // The mark finds its preset by name, so it has to follow the rename; otherwise the loaded
        // preset would no longer be found and its menu actions would be disabled.
        if (processor.history.mark.factory < 0 && processor.history.mark.name.equalsIgnoreCase (oldName))
            processor.history.mark.name = name;
        shown = "-";
        reload();
    };
    if (other != nullptr && other->file != old->file)
        ask ("A preset named " + quoted (other->name) + " exists already. Replace it?", "Replace", move);
    else
        move (true);
}

void PresetBox::remove (const juce::String& name)
{
    ask ("Delete the preset " + quoted (name) + "? This cannot be undone.", "Delete",
         [this, name] (bool yes)
         {
             if (! yes)
                 return;
             reload();
             // If the preset has already gone from the folder, there is nothing to delete and no
             // message appears.
             if (const auto* preset = quorvel::presets::find (presets, name))
             {
                 // The mark is cleared only when the file is really gone and was the loaded
                 // preset. The sound itself is not touched.
                 if (const auto error = quorvel::presets::remove (*preset); error.isNotEmpty())
                     tell ("The preset " + quoted (name) + " was not deleted: " + error + ".");
                 else if (processor.history.mark.factory < 0 && processor.history.mark.name.equalsIgnoreCase (name))
                     processor.history.mark = {};
             }
             shown = "-";
             reload();
         });
}

// Returning true consumes the key, even when there is nothing to undo or redo; false lets it
// travel on to other listeners.
bool PresetBox::UndoKeys::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    // isCommandDown means Ctrl on Windows and Linux and Cmd on macOS. Combinations with Alt are
    // left to others.
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;
    const auto code = key.getKeyCode();
    if ((code == 'Z' || code == 'z') && ! mods.isShiftDown())
        return processor.undo(), true;
    // Shift separates redo from undo on Z, while Y takes no Shift: Ctrl+Shift+Y is passed on.
    if (((code == 'Z' || code == 'z') && mods.isShiftDown()) || ((code == 'Y' || code == 'y') && ! mods.isShiftDown()))
        return processor.redo(), true;
    return false;
}
