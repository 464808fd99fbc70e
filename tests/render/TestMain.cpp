// GoogleTest entry point with the framework initialised (the processor's
// parameter state needs the message manager; no window is opened).
#include "PresetHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    // The renderer lists and saves user presets: those of a private folder,
    // which every renderer started from here inherits, never the user's own.
    PresetHome presets;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
