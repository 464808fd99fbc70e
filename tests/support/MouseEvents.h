// Synthetic mouse events for driving components in tests.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::test
{

// A left-button event on `target` at `position`, for a press that went down at `downAt`.
inline juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::Point<float> downAt)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             now,
             downAt,
             now,
             1,
             position != downAt };
}

} // namespace quorvel::test
