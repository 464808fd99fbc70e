// A fresh folder of this process's own under the temporary folder. Test
// processes run side by side, so the name is made and claimed in one step
// (mkdtemp): a "first name not yet taken" could be taken by two at once.
#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>
#include <string>

namespace quorvel::test
{
inline juce::File makeScratchFolder (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (juce::String (prefix) + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (pattern));
}
} // namespace quorvel::test
