// Fuzz target: the standalone's settings file, as arbitrary bytes.
//
// Reading never crashes, hangs or recurses without bound, whatever the
// nesting, and every value that reads as a stored processor state is checked
// the way the application checks it before the framework decodes it (which
// must never ask for more memory than a state can need). A file that reads is
// written back as text that reads again, to the same values, and a second
// writing gives the same text: nothing a guitarist's file holds is lost or
// changed by the application saving it.
#include "FuzzCheck.h"
#include "SettingsFile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace quorvel::standalone;

    juce::StringPairArray values (true);
    if (! parseSettings (data, size, values))
        return 0;
    for (const auto& value : values.getAllValues())
        if (storedStateIsSafe (value))
        {
            juce::MemoryBlock decoded;
            decoded.fromBase64Encoding (value);
            FUZZ_CHECK (decoded.getSize() <= 1024 * 1024, "a safe state decodes to %zu bytes", decoded.getSize());
        }

    const auto text = settingsText (values);
    juce::StringPairArray again (true);
    FUZZ_CHECK (parseSettings (text.toRawUTF8(), text.getNumBytesAsUTF8(), again), "the written settings do not read");
    const auto second = settingsText (again);
    FUZZ_CHECK (second == text, "a second writing differs from the first");
    FUZZ_CHECK (again.size() == values.size(), "%d values read, %d read back", values.size(), again.size());
    return 0;
}
