/*
 * Hosts the processor's editor under up to two notices and keeps what the user does with it in the
 * settings file. The window creates the holder, builds a content component around the processor's
 * editor, and from then on feeds the sound, the audio setup, the mute choice and the input choice
 * into the shared `settings`. Sizes travel both ways: an editor that resizes itself makes the
 * content and window follow, while a dragged window is checked against the editor's limits first.
 * Construction runs holder, content, placement, listeners, timer. Teardown must delete the content
 * before the holder, because the editor refers to the processor.
 */
#include "StandaloneWindow.h"

#include "InputNotice.h"
#include "SavedState.h"
#include "workarounds/Base64State.h"

using quorvel::standalone::GuitarHolder;
using quorvel::standalone::GuitarInput;
using quorvel::standalone::guitarInputs;

// The window's content: the settings notice (when there is something to
// say) and the input notice (while the input is muted) on top, the editor
// below them. It follows the editor's size (the editor's corner resizer) and
// hands a new window size to the editor within the editor's limits.
class StandaloneContent final : public juce::Component,
                                private juce::ComponentListener,
                                private juce::Value::Listener
{
public:
    // The unique_ptr owns the editor, though the processor also remembers the one it created and
    // would hand the same one out again. The previous content must therefore be gone before
    // another is made for the same processor.
    explicit StandaloneContent (juce::StandalonePluginHolder& h)
        : holder (h),
          editor (h.processor->hasEditor() ? h.processor->createEditorIfNeeded()
                                           : new juce::GenericAudioProcessorEditor (*h.processor))
    {
        // Both notices are added hidden and take up height only once `update` or
        // `showSettingsNotice` makes them visible.
        addChildComponent (settingsNotice);
        addChildComponent (notice);
        if (editor != nullptr)
        {
            editor->addComponentListener (this);
            addAndMakeVisible (editor.get());
        }
        // `muted` shares the holder's value, so a change made anywhere reaches `valueChanged`. The
        // listener hears only later changes, hence the first `update` by hand.
        muted.referTo (holder.getMuteInputValue());
        muted.addListener (this);
        update();
    }

    ~StandaloneContent() override
    {
        muted.removeListener (this);
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            // The processor must be told while the editor still exists, so that it forgets its
            // pointer before the object is deleted.
            holder.processor->editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    // An empty headline puts the settings notice away.
    void showSettingsNotice (const juce::String& headline, const juce::String& text)
    {
        settingsNotice.show (headline, text);
        // Visibility is set before `update`, because the new height is computed from which notices
        // are visible.
        settingsNotice.setVisible (headline.isNotEmpty());
        update();
    }

    int noticeHeight() const
    {
        return (notice.isVisible() ? InputNotice::height : 0) + (settingsNotice.isVisible() ? SettingsNotice::height : 0);
    }

    juce::ComponentBoundsConstrainer* editorConstrainer() const
    {
        return editor != nullptr ? editor->getConstrainer() : nullptr;
    }

    void resized() override
    {
        auto area = getLocalBounds();
        settingsNotice.setBounds (area.removeFromTop (settingsNotice.isVisible() ? SettingsNotice::height : 0));
        notice.setBounds (area.removeFromTop (notice.isVisible() ? InputNotice::height : 0));
        if (editor == nullptr)
            return;
        // When the size came from the editor it is only moved below the notices; giving it a size
        // here would answer its own resize with another. When the window set the size, the editor
        // takes the remaining area within its limits.
        if (followingEditor)
            editor->setTopLeftPosition (area.getTopLeft());
        else
            editor->setBoundsConstrained (area);
    }

    InputNotice notice;
    SettingsNotice settingsNotice;
    std::function<void()> onHeightChanged;

private:
    void update()
    {
        // A muted input alone does not show the notice: the processor must also have inputs and
        // outputs that could feed back.
        notice.setVisible ((bool) muted.getValue() && holder.getProcessorHasPotentialFeedbackLoop());
        fitEditor();
        // `setSize` calls `resized` only when the size really changes, and `fitEditor` does
        // nothing without an editor, so the notices are laid out here in either case.
        resized();
    }

    void fitEditor()
    {
        if (editor == nullptr)
            return;
        // `setSize` calls `resized` before it returns, so the flag has to be up around it. Moving
        // the editor there calls `fitEditor` again, which ends because the size is already right.
        // An editor of 800 by 500 under 40 of notices gives a content of 800 by 540.
        const juce::ScopedValueSetter<bool> scope (followingEditor, true);
        setSize (editor->getWidth(), editor->getHeight() + noticeHeight());
    }

    void componentMovedOrResized (juce::Component&, bool, bool) override { fitEditor(); }
    void valueChanged (juce::Value&) override { update(); }

    juce::StandalonePluginHolder& holder;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value muted;
    bool followingEditor = false;
};

StandaloneWindow::StandaloneWindow (const juce::String& title, quorvel::standalone::SettingsFile& settingsFile)
    : juce::DocumentWindow (title,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            minimiseButton | closeButton),
      settings (settingsFile)
{
    // The constrainer reaches the editor's limits through this pointer, and uses the plain limits
    // for as long as there is no content.
    constrainer.window = this;
    setConstrainer (&constrainer);
    setTitleBarButtonsRequired (minimiseButton | closeButton, false);
    // ResizableWindow expects children to go into its content component; this button belongs on
    // the title bar, so it is added through the Component base.
    juce::Component::addAndMakeVisible (optionsButton);
    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptions(); };

#ifdef JucePlugin_PreferredChannelConfigurations
    juce::StandalonePluginHolder::PluginInOuts channels[] = { JucePlugin_PreferredChannelConfigurations };
    const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfigurations (channels, juce::numElementsInArray (channels));
#else
    const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfigurations;
#endif
    // The input is chosen before the first block runs.
    GuitarHolder::setGuitarInput (
        quorvel::standalone::guitarInputFromKey (settings.getValue (quorvel::standalone::guitarInputKey).toRawUTF8()));
    // The holder gets the address of settings that the application owns. They must outlive it, as
    // it still writes to them while being destroyed.
    pluginHolder = std::make_unique<GuitarHolder> (&settings, false, juce::String(), nullptr, channelConfigurations, false);
    updateContent();
    // `initialBounds` reads the window's size, which `updateContent` has just set from the
    // content.
    setBoundsConstrained (initialBounds());
    if (auto* editor = pluginHolder->processor->getActiveEditor())
        setResizable (editor->isResizable(), false);

    muted.referTo (pluginHolder->getMuteInputValue());
    muted.addListener (this);
    pluginHolder->deviceManager.addChangeListener (this);

    // Set before the first `storeState`, so that a failure of that very first write is shown too.
    // If the file is being left alone, `saveIfNeeded` returns before calling this, and the notice
    // about reading stays up.
    settings.onWriteFailed = [this] { reportWriteProblem(); };
    reportReadProblem();
    storeState();
    startTimer (stateCheckMs);
}

StandaloneWindow::~StandaloneWindow()
{
    stopTimer();
    // The settings outlive the window and are saved once more after it is gone; the callback would
    // then use a deleted `this`.
    settings.onWriteFailed = nullptr;
    pluginHolder->deviceManager.removeChangeListener (this);
    muted.removeListener (this);
    settings.setValue ("windowX", getX());
    settings.setValue ("windowY", getY());
    pluginHolder->stopPlaying();
    // The window owns the content, so this deletes it and the editor with it, while the processor
    // is still there to be told.
    clearContentComponent();
    content = nullptr;
    // The holder stores the audio setup and the mute choice on its way out.
    pluginHolder = nullptr;
}

void StandaloneWindow::closeButtonPressed()
{
    // This only puts the state into the settings; the write to disk follows at the latest in the
    // application's `shutdown`.
    pluginHolder->savePluginState();
    juce::JUCEApplicationBase::quit();
}

void StandaloneWindow::resized()
{
    juce::DocumentWindow::resized();
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

void StandaloneWindow::showOptions()
{
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    // Input items are numbered from 10, clear of the fixed items 1 to 4: the input at index 1 is
    // item 11, and 11 - 10 leads back to it. A dismissed menu gives 0, which matches nothing.
    constexpr int firstInputItem = 10;
    for (std::size_t i = 0; i < guitarInputs.size(); ++i)
        menu.addItem (firstInputItem + static_cast<int> (i), TRANS (guitarInputs[i].menu), true,
                      GuitarHolder::guitarInput() == guitarInputs[i].input);
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (4, TRANS ("Reset to default state"));

    // The menu returns at once and answers later, when the window may already be deleted; the safe
    // pointer is then null.
    menu.showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<StandaloneWindow> (this),
                                                      firstInputItem] (int result)
    {
        if (safe == nullptr)
            return;
        switch (result)
        {
            case 1: safe->pluginHolder->showAudioSettingsDialog(); break;
            case 2: safe->pluginHolder->askUserToSaveState(); break;
            case 3: safe->pluginHolder->askUserToLoadState(); break;
            case 4: safe->resetToDefaultState(); break;
            default:
                if (result >= firstInputItem && result < firstInputItem + static_cast<int> (guitarInputs.size()))
                    safe->chooseInput (guitarInputs[static_cast<std::size_t> (result - firstInputItem)].input);
                break;
        }
    });
}

void StandaloneWindow::resetToDefaultState()
{
    // Playback stops and the editor goes before the processor is deleted. The listeners on the
    // mute value and the device manager stay valid, because the holder itself survives.
    pluginHolder->stopPlaying();
    clearContentComponent();
    content = nullptr;
    pluginHolder->deletePlugin();
    // Removed between the two processors, so the old sound is not there for the new one; the next
    // timer tick stores the default state.
    settings.removeValue ("filterState");
    pluginHolder->createPlugin();
    updateContent();
    pluginHolder->startPlaying();
}

void StandaloneWindow::updateContent()
{
    content = new StandaloneContent (*pluginHolder);
    content->notice.onUnmute = [this] { unmute(); };
    content->notice.onInputChosen = [this] (GuitarInput input) { chooseInput (input); };
    content->notice.showInput (GuitarHolder::guitarInput());
    content->settingsNotice.onDismiss = [this] { showSettingsNotice ({}, {}); };
    // The notices are filled in before `setContentOwned`, which sizes the window to the content,
    // their height included. The texts come from the window, so a notice still showing survives a
    // reset.
    content->showSettingsNotice (settingsHeadline, settingsText);
    setContentOwned (content, true);
}

void StandaloneWindow::showSettingsNotice (const juce::String& headline, const juce::String& text)
{
    settingsHeadline = headline;
    settingsText = text;
    if (content != nullptr)
        content->showSettingsNotice (headline, text);
}

// Both choices are written before the click returns: a crash or a kill right
// after it keeps them.
void StandaloneWindow::unmute()
{
    // Listeners of a Value are called later, from the message loop, so the choice is stored
    // directly here.
    pluginHolder->getMuteInputValue().setValue (false);
    storeAudioSettings();
}

void StandaloneWindow::chooseInput (GuitarInput input)
{
    GuitarHolder::setGuitarInput (input);
    settings.setValue (quorvel::standalone::guitarInputKey, quorvel::standalone::choiceOf (input).key);
    // The result can be ignored: a failed write is reported through `onWriteFailed` and stays
    // pending.
    settings.saveIfNeeded();
    if (content != nullptr)
        content->notice.showInput (input);
}

// The stored state is replaced only when the processor's differs from it
// (the settings write only values that changed), so an untouched sound costs
// one state block and one comparison per tick and no write.
void StandaloneWindow::storeState()
{
    pluginHolder->savePluginState();
    // After a failure ten ticks only count down, and the eleventh tries again. A sound that
    // changes meanwhile is still written by the settings' own asynchronous update, which this
    // countdown does not hold back.
    if (retryCountdown > 0)
    {
        --retryCountdown;
        return;
    }
    if (settings.needsSaving() && ! settings.saveIfNeeded())
        retryCountdown = 10; // a full disk is not hammered twice a second
}

void StandaloneWindow::timerCallback() { storeState(); }

namespace
{
// Shown texts are upper case, but a quoted name (a file, a folder) is shown
// as it is spelt.
juce::String shown (const juce::String& text)
{
    // Each quote mark switches the upper-casing off or on: `its folder "/tmp/a" cannot be made`
    // becomes `ITS FOLDER "/tmp/a" CANNOT BE MADE`.
    juce::String out;
    bool quoted = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
            quoted = ! quoted;
        out += quoted ? c : juce::CharacterFunctions::toUpperCase (c);
    }
    return out;
}
} // namespace

void StandaloneWindow::reportReadProblem()
{
    if (settings.readProblem().isEmpty())
        return;
    const auto reason = shown (settings.readProblem());
    const auto kept = "\"" + settings.keptCopy().getFileName() + "\"";
    // Tested first, because a dropped state whose copy failed sets both flags, and the other two
    // messages name a copy that would not exist.
    if (settings.leftAlone())
        showSettingsNotice ("SETTINGS NOT READ", reason + ". NO COPY COULD BE MADE, SO THE FILE IS LEFT AS IT IS "
                                                          "AND NOTHING IS SAVED THIS TIME");
    else if (settings.onlyStateDropped())
        showSettingsNotice ("STORED SOUND NOT READ", reason + ". THE FILE IS KEPT AS " + kept
                                                              + "; THE SOUND STARTS FROM THE DEFAULTS");
    else
        showSettingsNotice ("SETTINGS NOT READ", reason + ". IT IS KEPT AS " + kept + "; STARTING FROM THE DEFAULTS");
}

void StandaloneWindow::reportWriteProblem()
{
    showSettingsNotice ("SETTINGS NOT SAVED", shown (settings.writeProblem())
                                                               + ". EVERYTHING STAYS AS IT IS WHILE THE APPLICATION RUNS; "
                                                                 "IT TRIES AGAIN AT THE NEXT CHANGE");
}

// The framework keeps these two only in memory until the application quits;
// a failed write leaves them pending, and the next change or the quit tries again.
void StandaloneWindow::storeAudioSettings()
{
    // Values equal to the stored ones do not mark the settings as changed, so repeated
    // notifications cost no write.
    pluginHolder->saveAudioDeviceState();
    settings.saveIfNeeded();
}

void StandaloneWindow::valueChanged (juce::Value&) { storeAudioSettings(); }

void StandaloneWindow::changeListenerCallback (juce::ChangeBroadcaster*) { storeAudioSettings(); }

// All that surrounds the editor inside the window's outer bounds: the system's frame, the title
// bar and border, and the notices on top. A frame the system has not reported counts as zero.
juce::BorderSize<int> StandaloneWindow::editorBorder()
{
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    return frame.addedTo (getContentComponentBorder())
        .addedTo (juce::BorderSize<int> (content != nullptr ? content->noticeHeight() : 0, 0, 0, 0));
}

// Where the window was when the application last quit, kept on screen, or
// the centre of the main display.
juce::Rectangle<int> StandaloneWindow::initialBounds()
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    constexpr int unset = -100;
    const auto x = settings.getIntValue ("windowX", unset);
    const auto y = settings.getIntValue ("windowY", unset);
    if (x != unset && y != unset)
    {
        const auto screen = displays.getDisplayForRect ({ x, y, width, height })->userArea;
        // On a screen from 0 to 1920 a window 800 wide saved at 1500 moves to 1120. The inner
        // `jmax` keeps the range valid for a window larger than the screen, which then starts at
        // the screen's left or top edge.
        return { juce::jlimit (screen.getX(), juce::jmax (screen.getX(), screen.getRight() - width), x),
                 juce::jlimit (screen.getY(), juce::jmax (screen.getY(), screen.getBottom() - height), y),
                 width, height };
    }
    const auto area = displays.getPrimaryDisplay()->userArea;
    return { area.getCentreX() - width / 2, area.getCentreY() - height / 2, width, height };
}

// A window size is checked by the editor's constrainer with the frame taken
// off, then the side not being dragged is kept where it was.
void StandaloneWindow::Constrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                 const juce::Rectangle<int>& limits, bool top, bool left, bool bottom,
                                                 bool right)
{
    auto* editor = window != nullptr && window->content != nullptr ? window->content->editorConstrainer() : nullptr;
    if (editor == nullptr)
    {
        juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
        return;
    }
    const auto border = window->editorBorder();
    // The editor's constrainer may move the rectangle as well as resize it, so the position asked
    // for is put back before the edges are settled.
    const auto requested = bounds.getPosition();
    border.subtractFrom (bounds);
    editor->checkBounds (bounds, border.subtractedFrom (previous), limits, top, left, bottom, right);
    border.addTo (bounds);
    bounds = bounds.withPosition (requested);
    if (top && ! bottom)
        bounds = bounds.withBottomY (previous.getBottom());
    if (! top && bottom)
        bounds = bounds.withY (previous.getY());
    // Dragging the left edge of a window spanning 100 to 900 to 400 asks for 500. If the least
    // width is 600, the rectangle is first 400 to 1000, then 300 to 900 here, so the right edge
    // does not move.
    if (left && ! right)
        bounds = bounds.withRightX (previous.getRight());
    if (! left && right)
        bounds = bounds.withX (previous.getX());
}
