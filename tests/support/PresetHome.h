// Points XDG_DATA_HOME at a fresh temporary folder for as long as it lives,
// so that user presets are saved and listed there and never in the real home.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

class PresetHome
{
public:
    PresetHome()
    {
        if (const auto* old = std::getenv ("XDG_DATA_HOME"))
            previous = old;
        root.createDirectory();
        setenv ("XDG_DATA_HOME", root.getFullPathName().toRawUTF8(), 1);
    }
    ~PresetHome()
    {
        if (previous)
            setenv ("XDG_DATA_HOME", previous->c_str(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
        root.setReadOnly (false, true);
        root.deleteRecursively();
    }
    PresetHome (const PresetHome&) = delete;
    PresetHome& operator= (const PresetHome&) = delete;

    // Where the presets go: <root>/quorvel/presets.
    juce::File folder() const { return root.getChildFile ("quorvel/presets"); }
    const juce::File& data() const { return root; }

    // The names of the files in the preset folder, hidden ones too, sorted.
    juce::StringArray files() const
    {
        juce::StringArray names;
        for (const auto& f : folder().findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                      juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

private:
    // Tests run in parallel processes: the name is this process's own.
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("quorvel-data-" + juce::String (static_cast<int> (::getpid())) + "-"
                                                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                                    "", false);
    std::optional<std::string> previous;
};
