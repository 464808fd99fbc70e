// The saved state's one reader.
//
// A saved state is the framework's binary wrapper (magic 0x21324356, the
// text's length, the text, a zero byte) around one line of XML: the root
// "THE_QUORVEL" holding one "PARAM" element per parameter with its "id" and
// its plain "value". The host's sessions, the standalone's state files and
// the user presets are all this one format.
//
// Reading is strict: a state is taken whole or not at all, and a refusal
// says why.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quorvel::state
{

inline constexpr const char* rootTag = "THE_QUORVEL";

// The largest state read, and the deepest its elements may nest (a state of
// ours nests two deep: the root and its PARAM elements).
inline constexpr int sizeLimit = 1048576;
inline constexpr int nestingLimit = 4;

// Reads a saved state. On success `tree` is the parameter state to load: one
// child per parameter, each value the number as read (touch off), the root's
// other attributes kept. On failure `tree` is untouched and the result says
// why, in words that fit after "the state was refused: ".
juce::Result read (const void* data, int sizeInBytes, juce::ValueTree& tree);

} // namespace quorvel::state
