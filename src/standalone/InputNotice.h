// The bar the standalone application shows above the editor while its audio
// input is muted. The application starts muted, because a laptop's microphone
// next to its speakers would howl; a guitarist on headphones or an audio
// interface needs to know why the guitar is silent, to say which input the
// guitar is on, and to let it in, each with one click. The bar only reports
// and asks: the window owns the mute and input choices.
#pragma once

#include "GuitarInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class InputNotice : public juce::Component
{
public:
    static constexpr int height = 36;
    static constexpr const char* headline = "GUITAR INPUT MUTED";
    // Fits under the headline, beside the buttons, at the editor's smallest width.
    static constexpr const char* advice = "SO THAT A MICROPHONE CANNOT FEED BACK. ON HEADPHONES OR AN INTERFACE? "
                                          "SAY WHERE YOUR GUITAR IS, LET IT IN";

    InputNotice();

    // Called on the message thread when a button is clicked.
    std::function<void()> onUnmute;
    std::function<void (quorvel::standalone::GuitarInput)> onInputChosen;

    // Lights the button of the input in use.
    void showInput (quorvel::standalone::GuitarInput);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TextButton unmuteButton { "UNMUTE GUITAR" };
    std::array<juce::TextButton, quorvel::standalone::guitarInputs.size()> inputButtons;
};

// The bar that says once what became of a settings file that could not be
// read, or that the settings could not be saved; "OK" puts it away.
class SettingsNotice : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int height = 36;

    SettingsNotice();

    void show (const juce::String& headline, const juce::String& text);
    std::function<void()> onDismiss;

    const juce::String& headline() const { return title; }
    const juce::String& text() const { return message; }

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TextButton okButton { "OK" };

private:
    juce::String title, message;
};
