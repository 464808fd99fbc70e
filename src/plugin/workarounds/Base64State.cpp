/*
 * Decodes base64 text only after its size prefix has passed a check made on the characters alone,
 * so the decoder never sees a prefix above the limit.
 */
#include "Base64State.h"

namespace quorvel
{

bool base64SizeWithin (const juce::String& text, std::size_t limit)
{
    // A missing dot gives -1 and is refused too. At most 12 digits keep the sum below 10^12,
    // within a 64-bit size_t.
    const auto dot = text.indexOfChar ('.');
    if (dot < 1 || dot > 12)
        return false;
    std::size_t size = 0;
    for (int i = 0; i < dot; ++i)
    {
        const auto c = text[i];
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<std::size_t> (c - '0');
    }
    return size <= limit;
}

juce::Result decodeBase64 (const juce::String& text, std::size_t limit, juce::MemoryBlock& data)
{
    if (! base64SizeWithin (text, limit))
        return juce::Result::fail ("its size prefix \"" + text.upToFirstOccurrenceOf (".", false, false).substring (0, 24)
                                   + "\" is not a size of at most " + juce::String (static_cast<juce::int64> (limit))
                                   + " bytes");
    juce::MemoryBlock decoded;
    if (! decoded.fromBase64Encoding (text))
        return juce::Result::fail ("it is not base64 text");
    // Set only on success; a refusal leaves the caller's block alone.
    data = std::move (decoded);
    return juce::Result::ok();
}

} // namespace quorvel
