// A processor with its editor, and synthetic mouse events for the children.
#pragma once

#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::test
{

using P = QuorvelProcessor;

struct EditorRig
{
    float raw (P::Parameter p) const { return processor->raw[static_cast<std::size_t> (p)]->load(); }

    // Declared in this order so that the editor goes first.
    std::unique_ptr<QuorvelProcessor> processor = std::make_unique<QuorvelProcessor>();
    std::unique_ptr<QuorvelEditor> editor = std::make_unique<QuorvelEditor> (*processor);
};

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
