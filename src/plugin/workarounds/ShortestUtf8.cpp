/*
 * Tests every byte as a possible lead without decoding, since continuation bytes (80 to BF) match
 * none of the checks.
 */
#include "ShortestUtf8.h"

namespace quorvel
{

bool shortestUtf8 (std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto first = static_cast<unsigned char> (text[i]);
        // Past the end this is 0, so a trailing E0 or F0 is refused.
        const auto second = i + 1 < text.size() ? static_cast<unsigned char> (text[i + 1]) : 0u;
        if (first == 0xc0 || first == 0xc1 || (first == 0xe0 && second < 0xa0) || (first == 0xf0 && second < 0x90))
            return false;
    }
    return true;
}

} // namespace quorvel
