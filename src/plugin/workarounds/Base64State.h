// The framework keeps a state as text in "SIZE.CHARS" base64 form (the
// standalone application's settings file, the LV2 wrapper's state), and its
// decoder, MemoryBlock::fromBase64Encoding (JUCE 7.0.5; 8 as of this writing),
// reads SIZE as an int and allocates that many bytes before it decodes a
// character: a prefix of "-1." or "4294967295." asks for 2^64 - 1 bytes and
// aborts the program, at every start when it is the stored state. Text we did
// not write ourselves is decoded here instead, its size checked first.
//
// Retire it when the framework's decoder bounds the size by the text it holds.
#pragma once

#include <juce_core/juce_core.h>

namespace quorvel
{

// True when `text` is "SIZE.CHARS" with SIZE a plain decimal number of at
// most `limit` bytes, which the framework's decoder can be given safely.
bool base64SizeWithin (const juce::String& text, std::size_t limit);

// Decodes such a text into `data`; refused, with the reason, when its size
// prefix is not a plain number within `limit`.
juce::Result decodeBase64 (const juce::String& text, std::size_t limit, juce::MemoryBlock& data);

} // namespace quorvel
