// GoogleTest entry point for the LV2 tests. The framework is the plug-ins'
// own business, as in a host: they start it on its thread of their own.
// With QUORVEL_TEST_KEEPS_FRAMEWORK the run holds it from start to end (a
// host with an instance loaded throughout); without, every first instance
// starts it and every last one ends it.
#include "PresetHome.h"

#if QUORVEL_TEST_KEEPS_FRAMEWORK
 #include "Framework.h"
#endif

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // An editor lists the user presets: those of a private folder, never the
    // user's own.
    PresetHome presets;
#if QUORVEL_TEST_KEEPS_FRAMEWORK
    quorvel::lv2::Framework framework;
#endif
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
