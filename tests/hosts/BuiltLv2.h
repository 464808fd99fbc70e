// The framework's LV2 hosting, made to find only the bundle just built.
//
// Its format object loads every bundle in ~/.lv2 and the system folders when
// it is created, and lilv keeps the first plug-in found under a URI: an
// installed copy of The Quorvel in ~/.lv2 would be loaded instead of the
// build. The format is therefore created while HOME names a folder that does
// not exist; a copy in the system folders cannot be hidden that way, so it is
// reported instead of silently tested.
#pragma once

#include "ScratchFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <lilv/lilv.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quorvel::test
{

// Whether a plug-in with `uri` is installed in the folders the framework's
// hosting searches besides the user's home.
inline bool installedInSystemFolders (const char* uri)
{
    auto* world = lilv_world_new();
    auto* path = lilv_new_string (world, "/usr/lib/lv2:/usr/local/lib/lv2:/usr/lib64/lv2:/usr/local/lib64/lv2");
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free (path);
    lilv_world_load_all (world);
    auto* node = lilv_new_uri (world, uri);
    const bool found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node) != nullptr;
    lilv_node_free (node);
    lilv_world_free (world);
    return found;
}

// An LV2 format that knows the bundles in `folder` and none in ~/.lv2.
inline std::unique_ptr<juce::LV2PluginFormat> builtLv2Format (const char* folder)
{
    const char* home = std::getenv ("HOME");
    const std::string saved = home != nullptr ? home : "";
    const auto nowhere = quorvel::test::makeScratchFolder ("quorvel-no-home");
    ::setenv ("HOME", nowhere.getFullPathName().toRawUTF8(), 1);
    auto format = std::make_unique<juce::LV2PluginFormat>();
    if (home != nullptr)
        ::setenv ("HOME", saved.c_str(), 1);
    else
        ::unsetenv ("HOME");
    nowhere.deleteRecursively();
    format->searchPathsForPlugins (juce::FileSearchPath (folder), false, false);
    return format;
}

} // namespace quorvel::test
