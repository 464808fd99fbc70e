// The standalone application's main window. The framework's audio side is
// used as it is (juce::StandalonePluginHolder: devices, the Audio/MIDI
// settings dialog, saving and loading state, the state kept between runs);
// the window around it is ours so that, while the input is muted, our notice
// replaces the framework's bar and one click lets the guitar in.
//
// The settings the framework writes only when the application quits (the mute
// choice and the audio setup) are written to the settings file as soon as
// they change, so a crash or a kill keeps them.
#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

class StandaloneContent;

class StandaloneWindow final : public juce::DocumentWindow,
                               private juce::Value::Listener,
                               private juce::ChangeListener
{
public:
    StandaloneWindow (const juce::String& title, juce::PropertiesFile& settings);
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
    void updateContent();
    void storeAudioSettings();
    juce::BorderSize<int> editorBorder();
    juce::Rectangle<int> initialBounds();

    void valueChanged (juce::Value&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::PropertiesFile& settings;
    juce::TextButton optionsButton { "Options" };
    Constrainer constrainer;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    StandaloneContent* content = nullptr; // owned by the window as its content component
    juce::Value muted;
};
