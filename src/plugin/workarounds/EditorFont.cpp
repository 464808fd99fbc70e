/*
 * Picks bold or plain at the given height through the font interface that the JUCE major version
 * offers.
 */
#include "EditorFont.h"

juce::Font quorvel::editorFont (float height, bool bold)
{
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::FontOptions (height);
    return juce::Font (bold ? options.withStyle ("Bold") : options);
#else
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}
