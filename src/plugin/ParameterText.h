// Text conversions of the float parameters, shared by the layout and tests.
#pragma once

#include <juce_core/juce_core.h>

namespace quorvel
{

// Fixed-point with exactly `decimals` digits; with 0 decimals the value is
// rounded to the nearest integer, halves away from zero.
juce::String valueToText (float value, int decimals);

// The text's leading number (String::getFloatValue); no number gives 0. The
// caller's range clamps the result.
float textToValue (const juce::String& text);

} // namespace quorvel
