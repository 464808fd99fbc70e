// Parameter values as text: the float parameters' text conversions (the
// layout's), and the one reader of a number written in a saved state or on a
// command line.
#pragma once

#include "ParameterTable.h"

#include <juce_core/juce_core.h>

namespace quorvel
{

// Fixed-point with exactly `decimals` digits; with 0 decimals the value is
// rounded to the nearest integer, halves away from zero.
juce::String valueToText (float value, int decimals);

// The text's leading number (String::getFloatValue); no number gives 0. The
// caller's range clamps the result.
float textToValue (const juce::String& text);

// Reads the whole of `text` as one finite number: white space around it and
// one leading '+' are allowed, nothing else (no unit, no second number, no
// "inf" or "nan", no empty text). The standard reader, not the framework's,
// which overflows an int on a long exponent and takes a broken byte for a
// digit. False for anything else, `value` then undefined.
bool readNumber (const juce::String& text, double& value);

// A value read from text as the parameter holds it, a float, when that lies
// within the parameter's range; false otherwise. The ends count as the float
// the table wrote: "0.95" is the range end 0.95f itself, not the double a
// hair above it.
bool heldInRange (Parameter parameter, double value, float& held);

} // namespace quorvel
