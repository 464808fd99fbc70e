// The framework's XML parser (JUCE 7.0.5, and 8 as of this writing) reads
// each nested element with one more level of recursion: a document nested
// some tens of thousands of levels deep overflows the stack, and long before
// that its time grows with the square of the depth; and a processing
// instruction inside an element can make it loop for ever. Everything that parses
// text we did not write ourselves (a saved state from a host session, the
// standalone's settings file, metadata chunks in audio files) measures the
// nesting first, without recursion, and refuses a deeper document.
//
// Retire it when the framework's parser bounds its own depth.
#pragma once

#include <cstddef>

namespace quorvel
{

// Deeper than any document of ours or any audio file's metadata we read.
constexpr int maximumXmlNesting = 64;

// True when no element of the text is nested deeper than maxDepth, counting
// elements the way the framework's parser descends into them (comments,
// CDATA sections and processing instructions do not nest). A document type
// declaration is refused outright, since its entities could expand into
// elements the scan cannot see, and so are a processing instruction anywhere
// after the first element begins and a '<' inside a tag.
bool xmlNestingWithin (const char* text, std::size_t size, int maxDepth = maximumXmlNesting);

} // namespace quorvel
