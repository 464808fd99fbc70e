#include "StandaloneWindow.h"

#include "InputNotice.h"
#include "SavedState.h"
#include "workarounds/Base64State.h"

// The window's content: the notice on top while the input is muted, the
// editor below it. It follows the editor's size (the editor's corner resizer)
// and hands a new window size to the editor within the editor's limits.
class StandaloneContent final : public juce::Component,
                                private juce::ComponentListener,
                                private juce::Value::Listener
{
public:
    explicit StandaloneContent (juce::StandalonePluginHolder& h)
        : holder (h),
          editor (h.processor->hasEditor() ? h.processor->createEditorIfNeeded()
                                           : new juce::GenericAudioProcessorEditor (*h.processor))
    {
        notice.onUnmute = [this] { holder.getMuteInputValue().setValue (false); };
        addChildComponent (notice);
        if (editor != nullptr)
        {
            editor->addComponentListener (this);
            addAndMakeVisible (editor.get());
        }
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
            holder.processor->editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    int noticeHeight() const { return notice.isVisible() ? InputNotice::height : 0; }

    juce::ComponentBoundsConstrainer* editorConstrainer() const
    {
        return editor != nullptr ? editor->getConstrainer() : nullptr;
    }

    void resized() override
    {
        auto area = getLocalBounds();
        notice.setBounds (area.removeFromTop (noticeHeight()));
        if (editor == nullptr)
            return;
        if (followingEditor)
            editor->setTopLeftPosition (area.getTopLeft());
        else
            editor->setBoundsConstrained (area);
    }

    InputNotice notice;

private:
    void update()
    {
        notice.setVisible ((bool) muted.getValue() && holder.getProcessorHasPotentialFeedbackLoop());
        fitEditor();
        resized();
    }

    void fitEditor()
    {
        if (editor == nullptr)
            return;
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

namespace
{
// The holder decodes the stored state with the framework's base64 decoder,
// which allocates whatever size the text claims (Base64State.h): a claim it
// cannot meet would stop every start. Such a state could never load anyway;
// it is kept aside under another key, and the application starts from the
// defaults.
void setAsideUndecodableState (juce::PropertiesFile& settings)
{
    const auto stored = settings.getValue ("filterState");
    if (stored.isEmpty() || quorvel::base64SizeWithin (stored, quorvel::state::sizeLimit))
        return;
    settings.setValue ("refusedFilterState", stored);
    // Emptied, not removed: a missing value would be read from the settings'
    // fallback, which on Linux is this very file loaded a second time (the
    // framework's common settings), and an empty one decodes to nothing.
    settings.setValue ("filterState", juce::String());
}
} // namespace

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertiesFile& settingsFile)
    : juce::DocumentWindow (title,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            minimiseButton | closeButton),
      settings (settingsFile)
{
    constrainer.window = this;
    setConstrainer (&constrainer);
    setTitleBarButtonsRequired (minimiseButton | closeButton, false);
    juce::Component::addAndMakeVisible (optionsButton);
    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptions(); };

#ifdef JucePlugin_PreferredChannelConfigurations
    juce::StandalonePluginHolder::PluginInOuts channels[] = { JucePlugin_PreferredChannelConfigurations };
    const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfigurations (channels, juce::numElementsInArray (channels));
#else
    const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfigurations;
#endif
    setAsideUndecodableState (settings);
    pluginHolder = std::make_unique<juce::StandalonePluginHolder> (&settings, false, juce::String(), nullptr,
                                                                   channelConfigurations, false);
    updateContent();
    setBoundsConstrained (initialBounds());
    if (auto* editor = pluginHolder->processor->getActiveEditor())
        setResizable (editor->isResizable(), false);

    muted.referTo (pluginHolder->getMuteInputValue());
    muted.addListener (this);
    pluginHolder->deviceManager.addChangeListener (this);
}

StandaloneWindow::~StandaloneWindow()
{
    pluginHolder->deviceManager.removeChangeListener (this);
    muted.removeListener (this);
    settings.setValue ("windowX", getX());
    settings.setValue ("windowY", getY());
    pluginHolder->stopPlaying();
    clearContentComponent();
    content = nullptr;
    // The holder stores the audio setup and the mute choice on its way out.
    pluginHolder = nullptr;
}

void StandaloneWindow::closeButtonPressed()
{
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
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (4, TRANS ("Reset to default state"));

    menu.showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<StandaloneWindow> (this)] (int result)
    {
        if (safe == nullptr)
            return;
        switch (result)
        {
            case 1: safe->pluginHolder->showAudioSettingsDialog(); break;
            case 2: safe->pluginHolder->askUserToSaveState(); break;
            case 3: safe->pluginHolder->askUserToLoadState(); break;
            case 4: safe->resetToDefaultState(); break;
            default: break;
        }
    });
}

void StandaloneWindow::resetToDefaultState()
{
    pluginHolder->stopPlaying();
    clearContentComponent();
    content = nullptr;
    pluginHolder->deletePlugin();
    settings.removeValue ("filterState");
    pluginHolder->createPlugin();
    updateContent();
    pluginHolder->startPlaying();
}

void StandaloneWindow::updateContent()
{
    content = new StandaloneContent (*pluginHolder);
    setContentOwned (content, true);
}

// The framework keeps these two only in memory until the application quits;
// a failed write leaves them pending, and the next change or the quit tries again.
void StandaloneWindow::storeAudioSettings()
{
    pluginHolder->saveAudioDeviceState();
    settings.saveIfNeeded();
}

void StandaloneWindow::valueChanged (juce::Value&) { storeAudioSettings(); }

void StandaloneWindow::changeListenerCallback (juce::ChangeBroadcaster*) { storeAudioSettings(); }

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
    const auto requested = bounds.getPosition();
    border.subtractFrom (bounds);
    editor->checkBounds (bounds, border.subtractedFrom (previous), limits, top, left, bottom, right);
    border.addTo (bounds);
    bounds = bounds.withPosition (requested);
    if (top && ! bottom)
        bounds = bounds.withBottomY (previous.getBottom());
    if (! top && bottom)
        bounds = bounds.withY (previous.getY());
    if (left && ! right)
        bounds = bounds.withRightX (previous.getRight());
    if (! left && right)
        bounds = bounds.withX (previous.getX());
}
