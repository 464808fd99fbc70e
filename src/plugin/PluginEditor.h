// The editor window: thirteen sliders, the choice boxes, the action and learn
// buttons and the punch pad, laid out on a 1100 x 800 design canvas that is
// scaled to the window and refreshed at 30 Hz.
//
// Message thread only. The editor reads what the audio thread publishes (the
// engine status, the input meter, the learn target and the parameters' raw
// values) with one atomic load per value, and writes only through parameter
// attachments, QuorvelProcessor::set (the pad), and atomic stores or ORs into
// `learn` and `requests`.
//
// Refresh: paint() draws the read-outs (meters, counter, readout, envelope
// preview, status lines) from `shown`, the values the last tick read, never
// from the live ones. Every repaint between two ticks therefore draws the
// same picture, whatever part of the window it covers, and a tick need only
// invalidate the read-outs whose values it finds moved: a full repaint of a
// 1540 x 1120 window costs milliseconds, a tick while audio plays a fraction.
#pragma once

#include "PickView.h"
#include "PluginProcessor.h"
#include "PunchPad.h"
#include "workarounds/EditorFont.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel::palette
{
// The editor's seven colours, defined once in PluginEditor.cpp.
extern const juce::Colour background, panel, edge, cream, sand, orange, red;
} // namespace quorvel::palette

namespace quorvel
{
// A learn button: a left click arms or disarms its target (onClick), a right
// click (or Ctrl-click) opens its menu (onMenu) without arming anything.
class LearnButton : public juce::TextButton
{
public:
    void mouseDown (const juce::MouseEvent& e) override;
    std::function<void()> onMenu;
};
} // namespace quorvel

class QuorvelEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    // The design canvas every child is placed and painted on.
    static constexpr int designWidth = 1100;
    static constexpr int designHeight = 800;

    explicit QuorvelEditor (QuorvelProcessor&);
    ~QuorvelEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The height of the painted captions' font, in design units (at most 14,
    // the middle rows of their 20-unit boxes, where the repaints expect them).
    static constexpr float captionHeight = 14.0f;

    // The texts of the two status lines and the X / Y readout, from the values
    // that paint() loads.
    static juce::String hitStatus (bool bodyReady, float capturedMs);
    static juce::String modeStatus (int learnTarget, bool capturing, float triggerMode);
    static juce::String padReadout (float x, float y);

    // A learn button's text: its target, and what it has learned (the value
    // of ccX .. ccPanic: -1 nothing, 0..127 a controller, 128 + n note n).
    static juce::String learnText (int target, float assignment);
    // What a learned assignment is called ("CC 74", "NOTE 60"); empty for none.
    static juce::String assignmentText (float assignment);

    // The menu of learn button i: forget what it has learned. Item 1 forgets.
    juce::PopupMenu learnMenu (int target) const;
    void forget (int target);

    // Shows the pick view in the pad's place, or the pad again.
    void showPickView (bool shown);
    bool showsPickView() const { return pickView.isVisible(); }

    // Where the logo is drawn, centred with its proportions kept; the meters
    // stand at its right.
    static juce::Rectangle<float> logoBox() { return { 14.0f, -4.0f, 426.0f, 142.0f }; }

    // The envelope preview: 171 points from x = previewX over previewWidth,
    // level 0 at previewBase and level 1 previewHeight above it.
    static constexpr float previewX = 652.0f, previewWidth = 180.0f, previewBase = 568.0f, previewHeight = 22.0f;

    // What the painted read-outs show, as one tick reads it from the processor
    // and the engine. Texts are kept as drawn, meter fills limited to 0..1.
    struct Shown
    {
        struct Preview // the envelope settings the preview curve is drawn for
        {
            float attack = 0.0f, hold = 0.0f, decay = 0.0f; // milliseconds
            int shape = 0;
            bool operator== (const Preview& o) const
            {
                return attack == o.attack && hold == o.hold && decay == o.decay && shape == o.shape;
            }
        };

        struct Meters // the input and output meters, in dB, and their clip lights
        {
            float input = quorvel::PickHistory::floorDb, output = quorvel::PickHistory::floorDb;
            bool inputClip = false, outputClip = false;
            bool operator== (const Meters& o) const
            {
                return input == o.input && output == o.output && inputClip == o.inputClip
                       && outputClip == o.outputClip;
            }
        };

        float level = 0.0f;
        juce::String punches, readout, hitLine, modeLine;
        Preview preview;
        Meters meters;
    };

    // One slider with its parameter and the caption painted beside it.
    struct Control
    {
        QuorvelProcessor::Parameter parameter;
        const char* caption;
        juce::Slider slider;
    };

private:
    QuorvelProcessor& processorRef;
    juce::LookAndFeel_V4 lookAndFeel;

public:
    // The children, reachable so that tests can drive them as a player would.
    PunchPad pad;
    PickView pickView; // in the pad's place, when chosen
    std::array<Control, 13> controls; // 0..4 linear (right panel), 5..12 rotary knobs
    juce::ComboBox presetBox, triggerBox, soundBox, shapeBox, sourceBox, rateBox, detectorBox;
    juce::ToggleButton repeatButton { quorvel::parameterTable[QuorvelProcessor::repeat].caption };
    juce::Slider tempoSlider;
    juce::TextButton punchButton { "PUNCH NOW" };
    juce::TextButton clearButton { "CLEAR / PANIC" };
    std::array<quorvel::LearnButton, 4> learnButtons; // learn targets 0..3: X, Y, touch, panic
    juce::TextButton padTab { "PAD" }, pickViewTab { "PICK VIEW" }; // what the left panel shows

private:
    juce::AffineTransform designToWindow() const;
    // The window pixels a design-canvas area may touch, anti-aliased edges included.
    juce::Rectangle<int> windowArea (juce::Rectangle<float> design) const;
    Shown read() const;
    void drawLogo (juce::Graphics& g);
    void drawPreview (juce::Graphics& g);
    void drawMeters (juce::Graphics& g);

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    juce::TooltipWindow tooltipWindow { this, 600 };

    Shown shown;

    // The preview curve's outline, as stroking the curve gives it, kept while
    // its settings and the pixel density stay.
    juce::Path previewOutline;
    Shown::Preview previewDrawn;
    float previewDensity = 0.0f;

    // The logo resampled to the device pixels it covers, and where they go;
    // rebuilt when the window's size or pixel density changes (see drawLogo).
    juce::Image logoPixels;
    juce::Point<int> logoOrigin;
    juce::AffineTransform logoTransform;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelEditor)
};
