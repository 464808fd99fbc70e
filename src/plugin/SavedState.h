// The saved state's format and its one reader.
//
// A saved state is the framework's binary wrapper (magic 0x21324356, the text's
// length, the text, a zero byte) around one line of XML: the root
// "THE_QUORVEL" with the attribute version="2", holding one "PARAM" element
// per parameter with its "id" and its plain "value". States written before the
// version attribute existed (format 1) are read too: they hold every
// parameter, or every one but the pick detector, which they then load as
// "Level jump", the detector they were made with.
//
// Reading is strict: a state is taken whole or not at all, and a refusal
// names its reason. The processor's loader and the renderer's --state both
// read through it, so they refuse the same states for the same reasons.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quorvel::state
{

inline constexpr const char* rootTag = "THE_QUORVEL";
inline constexpr const char* versionAttribute = "version";
inline constexpr int version = 2; // what getStateInformation writes

// The largest state read, and the deepest its elements may nest (a state of
// ours nests two deep: the root and its PARAM elements).
inline constexpr int sizeLimit = 1048576;
inline constexpr int nestingLimit = 4;

// Reads a saved state. On success `tree` is the parameter state to load: one
// child per parameter, each value the number as read (touch off), without
// the version attribute. On failure `tree` is untouched and the result says
// why, in words that fit after "the state was refused: ".
juce::Result read (const void* data, int sizeInBytes, juce::ValueTree& tree);

} // namespace quorvel::state
