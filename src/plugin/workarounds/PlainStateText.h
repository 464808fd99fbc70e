// The framework's XML parser (JUCE 7.0.5; 8 as of this writing) reads past
// its buffer on a broken UTF-8 sequence, can loop for ever on a processing
// instruction inside text, and its entity and comment handling is more than a
// saved state of ours ever needs. Our own states are plain ASCII text on one
// line, numbers and identifiers only, with the XML declaration as their one
// processing instruction, so anything beyond that plain shape is refused
// before the parser sees it.
//
// Retire it when the framework's parser is safe on arbitrary bytes (fuzzed
// clean) and loops on nothing; the state format itself would not change.
#pragma once

#include <cstddef>

namespace quorvel
{

// The offset of the first byte of `text` that a state of ours never holds
// (outside printable ASCII, tab, CR and LF; an '&'; a "<!"; a "<?" past the
// start), or -1 when there is none.
long firstUnplainByte (const unsigned char* text, std::size_t length);

} // namespace quorvel
