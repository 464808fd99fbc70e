#include "InputNotice.h"

#include "PluginEditor.h" // the editor's palette and font

using namespace quorvel::palette;

namespace
{
constexpr int margin = 12;
constexpr int buttonWidth = 150;
constexpr float headlineHeight = 13.0f;
constexpr float adviceHeight = 10.0f;
} // namespace

InputNotice::InputNotice()
{
    setOpaque (true);
    unmuteButton.setColour (juce::TextButton::buttonColourId, orange);
    unmuteButton.setColour (juce::TextButton::textColourOffId, background);
    unmuteButton.setTooltip ("Lets your guitar into the effect. The choice is saved at once; "
                             "Options, Audio/MIDI Settings mutes the input again.");
    unmuteButton.onClick = [this]
    {
        if (onUnmute)
            onUnmute();
    };
    addAndMakeVisible (unmuteButton);
}

void InputNotice::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.fillAll (panel);
    g.setColour (edge);
    g.fillRect (area.removeFromBottom (1));

    area.reduce (margin, 0);
    area.removeFromRight (buttonWidth + margin);

    const auto headlineFont = quorvel::editorFont (headlineHeight, true);
    g.setFont (headlineFont);
    g.setColour (orange);
    const auto headlineWidth = juce::roundToInt (headlineFont.getStringWidthFloat (headline)) + margin;
    g.drawText (headline, area.removeFromLeft (headlineWidth), juce::Justification::centredLeft, false);

    g.setFont (quorvel::editorFont (adviceHeight));
    g.setColour (sand);
    g.drawText (advice, area, juce::Justification::centredLeft, true);
}

void InputNotice::resized()
{
    unmuteButton.setBounds (getLocalBounds().removeFromRight (buttonWidth + margin).withTrimmedRight (margin).reduced (0, 6));
}
