#include "XmlNesting.h"

#include <cstring>

namespace quorvel
{
namespace
{
// The position just past the first `token` at or after `from`, or `end`.
const char* skipPast (const char* from, const char* end, const char* token)
{
    const auto length = std::strlen (token);
    for (auto* p = from; p + length <= end; ++p)
        if (std::memcmp (p, token, length) == 0)
            return p + length;
    return end;
}

bool startsWith (const char* p, const char* end, const char* token)
{
    const auto length = std::strlen (token);
    return static_cast<std::size_t> (end - p) >= length && std::memcmp (p, token, length) == 0;
}
} // namespace

bool xmlNestingWithin (const char* text, std::size_t size, int maxDepth)
{
    if (text == nullptr)
        return true;

    const char* p = text;
    const char* const end = text + size;
    int depth = 0;
    bool inDocument = false;

    while (p < end && *p != '\0')
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith (p, end, "<!--"))
        {
            p = skipPast (p + 4, end, "-->");
            continue;
        }
        if (startsWith (p, end, "<![CDATA["))
        {
            p = skipPast (p + 9, end, "]]>");
            continue;
        }
        if (startsWith (p, end, "<?"))
        {
            if (inDocument)
                return false; // after the first element the parser can loop for ever on it
            p = skipPast (p + 2, end, "?>");
            continue;
        }
        if (startsWith (p, end, "<!"))
            return false; // a document type declaration, or something the parser would take for an element
        if (startsWith (p, end, "</"))
        {
            if (depth > 0)
                --depth;
            p = skipPast (p + 2, end, ">");
            continue;
        }

        // An element's start tag: to its closing '>', past quoted attribute
        // values. A '<' has no place in a tag, quoted or not; where the parser
        // would resume after a broken tag cannot be told, so it is refused.
        inDocument = true;
        if (++depth > maxDepth)
            return false;
        ++p;
        char quote = 0;
        char previous = 0;
        while (p < end && *p != '\0')
        {
            const char c = *p++;
            if (c == '<')
                return false;
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
            {
                if (previous == '/')
                    --depth; // an empty element: nothing nests inside it
                break;
            }
            previous = c;
        }
    }
    return true;
}

} // namespace quorvel
