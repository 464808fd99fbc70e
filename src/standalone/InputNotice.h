// The bar the standalone application shows above the editor while its audio
// input is muted. The application starts muted, because a laptop's microphone
// next to its speakers would howl; a guitarist on headphones or an audio
// interface needs to know why the guitar is silent and to let it in with one
// click. The bar only reports and asks: the window owns the mute choice.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class InputNotice : public juce::Component
{
public:
    static constexpr int height = 36;
    static constexpr const char* headline = "GUITAR INPUT MUTED";
    // Fits beside the headline and the button at the editor's smallest width.
    static constexpr const char* advice = "SO THAT A MICROPHONE CANNOT FEED BACK. "
                                          "ON HEADPHONES OR AN AUDIO INTERFACE? LET YOUR GUITAR IN";

    InputNotice();

    // Called on the message thread when the button is clicked.
    std::function<void()> onUnmute;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TextButton unmuteButton { "UNMUTE GUITAR" };
};
