// GoogleTest entry point with the framework's GUI side initialised.
#include "PresetHome.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    // Every editor lists the user presets: these are the ones of a private
    // folder, never the user's own.
    PresetHome presets;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
