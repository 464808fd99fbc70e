// JUCE 8 builds fonts from juce::FontOptions and deprecates the Font
// constructors that take a height and style flags; JUCE 7 (7.0.5, Debian's)
// has no FontOptions. The editor asks for its fonts here, and both versions
// give the framework's default typeface at the height asked for.
//
// Retire it when JUCE 7 is no longer built against: call FontOptions directly.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quorvel
{

// The framework's default typeface at a given height (the same on JUCE 7 and 8).
juce::Font editorFont (float height, bool bold = false);

} // namespace quorvel
