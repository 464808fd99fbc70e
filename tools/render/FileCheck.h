// Reading a small file whole, safely: only a regular file (a FIFO or a device
// would block or never end), its size checked before a byte is read, and no
// more than that read even if it grows meanwhile.
#pragma once

#include <juce_core/juce_core.h>

namespace quorvel::render
{

// Fills `data` with the file; an empty string, or the reason it was not read
// ("no such file", "it is a FIFO, not a regular file", "it is 5 GB, more than
// the 1 MB such a file can be" ...).
juce::String readRegularFile (const juce::File& file, juce::int64 limit, juce::MemoryBlock& data);

// "1.5 MB", "300 bytes".
juce::String sizeText (juce::int64 bytes);

} // namespace quorvel::render
