// A saved state as the framework's binary wrapper holds it (magic number,
// the text's length, the text and its terminating zero) around a text of the
// test's choosing, for states no processor would write.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace quorvel::test
{
inline juce::MemoryBlock wrapped (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

inline juce::MemoryBlock wrapped (const juce::String& text) { return wrapped (text.toStdString()); }
inline juce::MemoryBlock wrapped (const char* text) { return wrapped (std::string (text)); }
} // namespace quorvel::test
