// Keeps the framework's plug-in hosting to the bundles a test names.
//
// The framework's LV2 host reads ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2
// before any folder a test names, and its LV2 library keeps the first bundle
// it finds for a URI: a copy of The Quorvel installed in the user's ~/.lv2
// would be the one tested, and one in a system folder would win over the
// test's folder. PrivateHome points HOME at a temporary folder whose ~/.lv2
// holds only links to the bundles under test, which puts those first and
// keeps the user's plug-ins out; create it before any plug-in format.
// mappedFiles then shows which binaries the process really loaded.
#pragma once

#include "ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

class PrivateHome
{
public:
    explicit PrivateHome (const juce::File& lv2Folder)
    {
        const auto lv2 = home.getChildFile (".lv2");
        if (! lv2.createDirectory())
            return;
        for (const auto& bundle : lv2Folder.findChildFiles (juce::File::findDirectories, false, "*.lv2"))
            bundle.createSymbolicLink (lv2.getChildFile (bundle.getFileName()), true);
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateHome() { home.deleteRecursively(); }

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

private:
    juce::File home = quorvel::test::makeScratchFolder ("quorvel-home");
};

// The files in this process's memory map whose path contains `name`.
inline juce::StringArray mappedFiles (const juce::String& name)
{
    juce::StringArray found, lines;
    lines.addLines (juce::File ("/proc/self/maps").loadFileAsString());
    for (const auto& line : lines)
    {
        const auto path = line.fromFirstOccurrenceOf ("/", true, false);
        if (path.contains (name))
            found.addIfNotAlreadyThere (path);
    }
    return found;
}
