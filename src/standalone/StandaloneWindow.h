// The standalone application's main window. The framework's audio side is
// used nearly as it is (juce::StandalonePluginHolder: devices, the Audio/MIDI
// settings dialog, saving and loading state, the state kept between runs; our
// GuitarHolder only routes the chosen input); the window around it is ours so
// that, while the input is muted, our notice replaces the framework's bar and
// one click each chooses the guitar's input and lets the guitar in.
//
// Nothing waits for a clean quit: the settings the framework writes only when
// the application quits (the mute choice and the audio setup) are written as
// soon as they change, and the processor's state is compared with the stored
// one twice a second and written when it differs, so a crash or a kill loses
// at most the last half second. A settings file that could not be read, or
// settings that could not be saved, are reported once in a bar of their own.
#pragma once

#include "GuitarHolder.h"
#include "SettingsFile.h"

#include <memory>

class StandaloneContent;

class StandaloneWindow final : public juce::DocumentWindow,
                               private juce::Value::Listener,
                               private juce::ChangeListener,
                               private juce::Timer
{
public:
    // How often the processor's state is compared with the stored one.
    static constexpr int stateCheckMs = 500;

    StandaloneWindow (const juce::String& title, quorvel::standalone::SettingsFile& settings);
    ~StandaloneWindow() override;

    juce::StandalonePluginHolder& holder() { return *pluginHolder; }

    void closeButtonPressed() override;
    void resized() override;

private:
    // Checks a window size against the editor's own limits, with the window's
    // frame and the notice added around the editor.
    struct Constrainer : juce::ComponentBoundsConstrainer
    {
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right) override;
        StandaloneWindow* window = nullptr;
    };

    void showOptions();
    void resetToDefaultState();
    void chooseInput (quorvel::standalone::GuitarInput);
    void unmute();
    void updateContent();
    void storeAudioSettings();
    void storeState();
    void reportReadProblem();
    void reportWriteProblem();
    void showSettingsNotice (const juce::String& headline, const juce::String& text);
    juce::BorderSize<int> editorBorder();
    juce::Rectangle<int> initialBounds();

    void valueChanged (juce::Value&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    quorvel::standalone::SettingsFile& settings;
    juce::TextButton optionsButton { "Options" };
    Constrainer constrainer;
    std::unique_ptr<quorvel::standalone::GuitarHolder> pluginHolder;
    StandaloneContent* content = nullptr; // owned by the window as its content component
    juce::Value muted;
    juce::String settingsHeadline, settingsText; // the settings notice, kept through a reset
    int retryCountdown = 0; // ticks to wait before trying a failed write again
};
