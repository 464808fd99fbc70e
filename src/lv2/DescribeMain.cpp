// quorvel-lv2-describe BUNDLE_FOLDER BINARY_NAME: the bundle's .ttl files.
#include "Describe.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: quorvel-lv2-describe BUNDLE_FOLDER BINARY_NAME\n";
        return 2;
    }
    // Must outlive the processors that plugins() and presets() build.
    const juce::ScopedJuceInitialiser_GUI framework;
    const std::string folder = argv[1], binary = argv[2];
    // All three texts are built before the first write, so an exception while building leaves the
    // bundle untouched.
    const std::pair<const char*, std::string> files[] = {
        { "manifest.ttl", quorvel::lv2::manifest (binary) },
        { "quorvel.ttl", quorvel::lv2::plugins (binary, QUORVEL_LV2_MINOR_VERSION, QUORVEL_LV2_MICRO_VERSION) },
        { "presets.ttl", quorvel::lv2::presets() },
    };
    // The first failure ends the run; files already renamed into place stay new.
    for (const auto& [name, text] : files)
    {
        std::string error;
        if (! quorvel::lv2::writeFile (folder + "/" + name, text, error))
        {
            std::cerr << "quorvel-lv2-describe: " << error << "\n";
            return 1;
        }
    }
    return 0;
}
