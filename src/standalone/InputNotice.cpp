/*
 * Builds, lays out and paints the two notice bars, which share one text painter and one button
 * style. Clicks go out through callbacks that the owner sets, and a click with no callback set
 * does nothing. The bars keep no record of the mute or the chosen input: the owner calls showInput
 * to light a button. In both, paint keeps the texts clear of the strip on the right where resized
 * puts the buttons, so the two must agree on widths.
 */
#include "InputNotice.h"

#include "PluginEditor.h" // the editor's palette and font

using namespace quorvel::palette;
using quorvel::standalone::GuitarInput;
using quorvel::standalone::guitarInputs;

namespace
{
constexpr int margin = 12;
constexpr int gap = 6;
constexpr int buttonWidth = 150;
constexpr int okWidth = 60;
// One width for each entry of guitarInputs, in the same order. inputsWidth adds them up to 224 for
// paint, while resized hands them out one by one.
constexpr int inputWidths[] = { 64, 64, 96 };
constexpr float headlineHeight = 13.0f;
constexpr float adviceHeight = 10.0f;

int inputsWidth()
{
    int width = 0;
    for (const auto w : inputWidths)
        width += w;
    return width;
}

// The headline on the upper line, the advice on the lower one, both in the
// area left of the buttons; the advice is squeezed a little rather than cut.
void paintTexts (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& headline, const juce::String& text)
{
    g.fillAll (panel);
    g.setColour (edge);
    // removeFromBottom also takes the row off the area, so the texts stay clear of the edge line.
    g.fillRect (area.removeFromBottom (1));
    area.reduce (margin, 3);
    // In a bar 36 high, the edge line leaves 35 and the reduction 29, so the headline gets 14 rows
    // and the text the other 15.
    const auto upper = area.removeFromTop (area.getHeight() / 2);
    g.setFont (quorvel::editorFont (headlineHeight, true));
    g.setColour (orange);
    g.drawText (headline, upper, juce::Justification::bottomLeft, true);
    g.setFont (quorvel::editorFont (adviceHeight));
    g.setColour (sand);
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1, 0.8f);
}

void styleButton (juce::TextButton& button, bool strong)
{
    button.setColour (juce::TextButton::buttonColourId, strong ? orange : panel.brighter (0.15f));
    button.setColour (juce::TextButton::buttonOnColourId, orange);
    button.setColour (juce::TextButton::textColourOffId, strong ? background : cream);
    button.setColour (juce::TextButton::textColourOnId, background);
}
} // namespace

InputNotice::InputNotice()
{
    // An opaque component must paint all its pixels. The fillAll in paintTexts does so, since it
    // fills the whole clip and not just the text area.
    setOpaque (true);
    styleButton (unmuteButton, true);
    unmuteButton.setTooltip ("Lets your guitar into the effect. The choice is saved at once; "
                             "Options, Audio/MIDI Settings mutes the input again.");
    unmuteButton.onClick = [this]
    {
        if (onUnmute)
            onUnmute();
    };
    addAndMakeVisible (unmuteButton);

    for (std::size_t i = 0; i < inputButtons.size(); ++i)
    {
        auto& button = inputButtons[i];
        const auto& choice = guitarInputs[i];
        button.setButtonText (choice.label);
        button.setTooltip (juce::String (choice.menu) + ". Saved at once; the Options menu changes it later.");
        // A click does not light the button by itself; the lit state changes only through
        // showInput.
        button.setClickingTogglesState (false);
        // Joins the buttons into one strip: the first connects on its right, the middle one on
        // both sides, the last on its left.
        button.setConnectedEdges ((i > 0 ? juce::Button::ConnectedOnLeft : 0)
                                  | (i + 1 < inputButtons.size() ? juce::Button::ConnectedOnRight : 0));
        styleButton (button, false);
        // The input is copied into the callback, while onInputChosen is looked up at each click,
        // so it can be set after construction.
        button.onClick = [this, input = choice.input]
        {
            if (onInputChosen)
                onInputChosen (input);
        };
        addAndMakeVisible (button);
    }
}

void InputNotice::showInput (GuitarInput input)
{
    // Matching against the table lights one button and puts out the others, without notifying
    // listeners of the change.
    for (std::size_t i = 0; i < inputButtons.size(); ++i)
        inputButtons[i].setToggleState (guitarInputs[i].input == input, juce::dontSendNotification);
}

void InputNotice::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    // The same widths that resized takes from the right: 12 + 150 + 12 + 224 = 398.
    area.removeFromRight (margin + buttonWidth + margin + inputsWidth());
    paintTexts (g, area, headline, advice);
}

void InputNotice::resized()
{
    auto area = getLocalBounds().reduced (0, 6);
    area.removeFromRight (margin);
    unmuteButton.setBounds (area.removeFromRight (buttonWidth));
    area.removeFromRight (margin);
    // Placed from the right, so the last input goes first and the row still reads in table order.
    // The test before the decrement stops the unsigned index at 0.
    for (std::size_t i = inputButtons.size(); i-- > 0;)
        inputButtons[i].setBounds (area.removeFromRight (inputWidths[i]));
}

SettingsNotice::SettingsNotice()
{
    setOpaque (true);
    styleButton (okButton, true);
    okButton.onClick = [this]
    {
        if (onDismiss)
            onDismiss();
    };
    addAndMakeVisible (okButton);
}

void SettingsNotice::show (const juce::String& newHeadline, const juce::String& newText)
{
    title = newHeadline;
    message = newText;
    // The bar may squeeze or shorten the text, so the tooltip carries it whole.
    setTooltip (newText);
    repaint();
}

void SettingsNotice::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    // Keeps 12 + 60 + 6 = 78 pixels free: the right margin, the button that resized places there,
    // and a gap before it.
    area.removeFromRight (margin + okWidth + gap);
    paintTexts (g, area, title, message);
}

void SettingsNotice::resized()
{
    okButton.setBounds (getLocalBounds().reduced (0, 6).withTrimmedRight (margin).removeFromRight (okWidth));
}
