# The framework and host quirks we work around, one file each in this folder;
# every file's top comment names the version it works around and what would
# retire it. This lists their sources for the plug-in's shared code and holds
# the one that lives in the build.

set(QUORVEL_WORKAROUND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/XmlNesting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlainStateText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportEveryParameter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArdourVst3Buses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Base64State.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClipEdges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EditorFont.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vst3TwoOptionChoices.cpp)

# Debian's JUCE 7.0.5 ignores juce_add_plugin's LV2URI (it warns "JUCE/Debian
# using default LV2URI") and would fall back to a URI made of the product
# name, relative to the bundle; hosts store the URI in their sessions.
# Defining the macro the LV2 wrapper reads puts ours in its place.
# Retire it on a JUCE whose juce_add_plugin honours LV2URI (upstream 7.0.5
# and later do), or with an LV2 wrapper of our own.
function(quorvel_force_lv2_uri target uri)
  target_compile_definitions(${target} PUBLIC JucePlugin_LV2URI="${uri}")
endfunction()
