# The framework and host quirks we work around, one file each in this folder;
# every file's top comment names the version it works around and what would
# retire it. This lists their sources for the plug-in's shared code.

set(QUORVEL_WORKAROUND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/XmlNesting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShortestUtf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlainStateText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportEveryParameter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArdourVst3Buses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Base64State.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClipEdges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EditorFont.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vst3TwoOptionChoices.cpp)
