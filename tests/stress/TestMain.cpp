// GoogleTest entry point with the framework initialised (message manager; no
// display is needed, the editor is only ever painted into an image).
#include "PresetHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    // Every editor lists the user presets: these are the ones of a private
    // folder, never the user's own.
    PresetHome presets;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
