// The fuzz targets' one assertion: print what broke, then abort, so that
// libFuzzer saves the input as a crash artefact.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                         \
    do                                                                     \
    {                                                                      \
        if (! (condition))                                                 \
        {                                                                  \
            std::fprintf (stderr, "FUZZ_CHECK failed: %s: ", #condition);  \
            std::fprintf (stderr, __VA_ARGS__);                            \
            std::fprintf (stderr, "\n");                                   \
            std::abort();                                                  \
        }                                                                  \
    } while (false)
