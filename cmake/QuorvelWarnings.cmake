# The warnings our own code is compiled with, in one place.
#
# quorvel_warnings(TARGET) gives them to every source of a target that is all
# ours. quorvel_source_warnings(FILES... [TARGET_DIRECTORY TARGET]) gives them
# to single files, for the targets that also compile the framework's sources
# (the plug-in's shared code, the standalone application), whose own code is
# left as it is.
set(QUORVEL_WARNING_FLAGS -Wall -Wextra -Wshadow -Wno-overloaded-virtual)

function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE ${QUORVEL_WARNING_FLAGS})
endfunction()

function(quorvel_source_warnings)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET_DIRECTORY" "")
  set(where)
  if(ARG_TARGET_DIRECTORY)
    set(where TARGET_DIRECTORY ${ARG_TARGET_DIRECTORY})
  endif()
  set_source_files_properties(${ARG_UNPARSED_ARGUMENTS} ${where}
    PROPERTIES COMPILE_OPTIONS "${QUORVEL_WARNING_FLAGS}")
endfunction()
