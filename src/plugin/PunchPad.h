// The touch surface of the editor: pressing it sets `touch` (the engine fires
// on its rising edge), dragging morphs `x` (left to right, 0..1) and `y`
// (bottom to top, 0..1). It shows a puck at the current x / y values, whose
// glow grows with the engine's envelope level, over a 6 x 6 grid.
//
// The pad only writes parameters, always inside change gestures on x, y and
// touch; every touch = 1 written by a press is matched by one touch = 0, from
// the mouse-up or, if the pad is destroyed while held, from the destructor.
// The editor lays it out at 614 x 286 units and scales it with a transform,
// so all coordinates here are local and unscaled. Message thread only.
//
// The puck is drawn from `shown`, the values last taken by refresh() (the
// editor's 30 Hz tick) or by a move, so that any repaint between two of them
// draws the same pad; refresh() repaints only what its new values change.
#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PunchPad : public juce::Component
{
public:
    explicit PunchPad (QuorvelProcessor& processor);
    ~PunchPad() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // Maps the event's position to x and y, clamped to 0..1, and repaints.
    void move (const juce::MouseEvent& e);

    // Takes the live x, y and envelope level and returns the part of the pad
    // their change alters, for the editor to repaint: the glow's rows across
    // the pad, or the whole pad where the puck moved; empty if nothing moved.
    juce::Rectangle<int> refresh();

private:
    struct Puck
    {
        float x, y, level; // raw x and y, the engine's envelope level
    };
    Puck live() const;
    // Where the puck is drawn: at its values, but never closer to an edge
    // than its ring's outer radius, so that it is always seen whole.
    juce::Point<float> centre (const Puck& puck) const;
    juce::Rectangle<int> glowRows (const Puck& from, const Puck& to) const;

    void gesture (bool begin);
    void release();

    QuorvelProcessor& processor;
    bool touching = false;
    Puck shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PunchPad)
};
