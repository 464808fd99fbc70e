/*
 * Scans from the front and returns at the first byte outside the plain subset.
 */
#include "PlainStateText.h"

namespace quorvel
{

long firstUnplainByte (const unsigned char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];
        const bool printable = c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7e);
        if (! printable || c == '&')
            return static_cast<long> (i);
        // A "<?" passes only at offset 0. A '<' in the last place passes too, as no byte follows
        // it to compare.
        if (c == '<' && i + 1 < length && (text[i + 1] == '!' || (text[i + 1] == '?' && i != 0)))
            return static_cast<long> (i);
    }
    return -1;
}

} // namespace quorvel
