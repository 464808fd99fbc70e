// The pick view: the last four seconds as the detector heard them, in the
// pad's place when the player switches to it.
//
// Two lanes over one time axis, newest at the right. The upper lane is the
// input: its peak (faint) and the 2.5 ms level the gate compares, with PICK
// GATE drawn as the line that level must pass. The lower lane is the
// detector's rise (either detector's, in decibels) with the rise PICK SENSE
// asks for drawn as a line; a rise is bright where the level was above the
// gate and dim where the gate held it back. Every punch fired is a line
// across both lanes, every pick found a mark on the rise lane with the GUARD
// time after it, so a note that did not fire shows why: too quiet for the
// gate, too soft a rise for the sensitivity, too soon after the last pick, or
// (a pick mark without a punch) a trigger mode that leaves picks to the pad.
//
// The view draws the processor's history (PickHistory), which changes only
// when the editor's tick drains the ring, so every repaint between two ticks
// draws the same picture. Message thread only.
#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

class PickView : public juce::Component
{
public:
    explicit PickView (QuorvelProcessor& processor);

    void paint (juce::Graphics& g) override;

    // After the editor has drained the ring: true if the picture moved since
    // it was last drawn (the editor then repaints the view's area).
    bool refresh();

    // The plot's geometry in local units (614 x 286), for tests.
    static constexpr float plotLeft = 50.0f, plotRight = 598.0f;
    static constexpr float levelTop = 32.0f, levelBottom = 158.0f; // -72 .. +12 dB
    static constexpr float riseTop = 194.0f, riseBottom = 256.0f; // 0 .. 24 dB
    static constexpr float levelLowDb = -72.0f, levelHighDb = 12.0f, riseHighDb = 24.0f;
    static float levelY (float db);
    static float riseY (float db);
    // The left edge of the column of a given age (0: the newest).
    static float columnX (int age);

private:
    void drawAxes (juce::Graphics& g);
    void drawLevels (juce::Graphics& g);
    void drawRises (juce::Graphics& g);
    void drawEvents (juce::Graphics& g);
    void drawLabels (juce::Graphics& g);

    QuorvelProcessor& processor;
    std::uint64_t drawn = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PickView)
};
