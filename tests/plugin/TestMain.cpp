// GoogleTest entry point with the framework initialised (message manager,
// no display needed: nothing here opens a window).
#include "PresetHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    // An editor lists the user presets: those of a private folder, never the
    // user's own.
    PresetHome presets;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
