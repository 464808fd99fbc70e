// The editor: construction and callbacks, layout on the design canvas, the
// 30 Hz refresh and the painting of everything that is not a child.
#include "PluginEditor.h"

#include "BinaryData.h"
#include "PresetTable.h"
#include "workarounds/ClipEdges.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace quorvel::palette
{
const juce::Colour background { 0xFF100F0E };
const juce::Colour panel { 0xFF211B17 };
const juce::Colour edge { 0xFF4B3528 };
const juce::Colour cream { 0xFFFFE5BA };
const juce::Colour sand { 0xFFBDA58A };
const juce::Colour orange { 0xFFFF7B26 };
const juce::Colour red { 0xFFFF430D };
} // namespace quorvel::palette

using namespace quorvel::palette;
using P = QuorvelProcessor;

namespace
{
// Painted texts in design units: the text's box is (x, y, width, 20).
struct Caption
{
    const char* text;
    int x, y, width;
};

constexpr Caption fixedCaptions[] = {
    { "TRIGGER AN ENVELOPE. PUMP YOUR GUITAR. WARP THE HIT.", 550, 119, 526 },
    { "SHAPE YOUR PUNCH", 716, 165, 340 },
    { quorvel::parameterTable[P::sound].caption, 716, 188, 110 },
    { quorvel::parameterTable[P::shape].caption, 716, 230, 110 },
    { quorvel::parameterTable[P::source].caption, 716, 272, 110 },
};

constexpr float panels[][4] = {
    { 24.0f, 160.0f, 650.0f, 350.0f },  // left: pad, its heading, first status line
    { 698.0f, 160.0f, 378.0f, 350.0f }, // right: voice, shape, source, linear sliders
    { 24.0f, 526.0f, 1052.0f, 210.0f }, // bottom: repeat row, knobs, envelope preview, footer
};

constexpr int linearCount = 5; // controls 0..4 are linear, the rest rotary

// A line of text on the design canvas: its box is (x, y, width, 20).
struct Line
{
    int x, y, width;
    bool right = false; // right-aligned in its box

    // Where its glyphs lie: drawText sets the line of the caption height (at
    // most 14) in the middle of the box's 20 rows, so they keep to its middle 14.
    juce::Rectangle<float> ink() const
    {
        return { static_cast<float> (x), static_cast<float> (y + 3), static_cast<float> (width), 14.0f };
    }
};

static_assert (QuorvelEditor::captionHeight <= 14.0f, "captions keep to the middle of their boxes");

// The read-outs, drawn from the shown values.
constexpr Line counterLine { 731, 100, 155 };
constexpr Line readoutLine { 400, 488, 256, true }; // under the pad, at its right
constexpr Line hitLine { 42, 488, 350 };   // just under the pad
constexpr Line modeLine { 650, 753, 426 }; // beside the learn buttons
constexpr Line headingLine { 42, 166, 420 }; // above the pad: what the left panel shows
const juce::Rectangle<float> levelTrack { 731.0f, 88.0f, 148.0f, 10.0f };
// The preview's points and, the curve staying within 0..1, its height; a
// mitred joint of its 1.5-unit stroke ends at most three thicknesses past
// the joint.
const juce::Rectangle<float> previewArea =
    juce::Rectangle<float> (QuorvelEditor::previewX, QuorvelEditor::previewBase - QuorvelEditor::previewHeight,
                            QuorvelEditor::previewWidth, QuorvelEditor::previewHeight)
        .expanded (6.0f);

// The input and output meters, right of the logo: a clip light over each
// bar, the bars from -60 to +12 dB, the dB marks on their left.
struct MeterLayout
{
    static constexpr float lowDb = -60.0f, highDb = 12.0f;
    static constexpr float top = 28.0f, bottom = 132.0f; // the bars' ends
    static constexpr float barWidth = 14.0f;
    static constexpr float inputX = 478.0f, outputX = 508.0f;
    static constexpr float lightTop = 12.0f, lightHeight = 9.0f;
    static float y (float db)
    {
        const auto d = juce::jlimit (lowDb, highDb, db);
        return bottom - (d - lowDb) / (highDb - lowDb) * (bottom - top);
    }
};
constexpr int meterMarks[] = { 12, 0, -12, -24, -36, -48, -60 };
// It ends clear of the left panel's outline below, which its repaints must not cut.
const juce::Rectangle<float> meterArea { 442.0f, 8.0f, 90.0f, 146.0f };

using Shown = QuorvelEditor::Shown;

template <auto field>
bool moved (const Shown& before, const Shown& now)
{
    return ! (before.*field == now.*field);
}

// Every read-out the timer watches: where it is drawn and what it shows. The
// timer repaints the area of each whose value moved and nothing else; the
// pad and the learn buttons repaint themselves, and so does every control
// when its value changes. A new read-out is a field of Shown, its value in
// read(), its row here, and paint() drawing it from `shown`.
struct Readout
{
    juce::Rectangle<float> area;
    bool (*moved) (const Shown&, const Shown&);
};

const Readout readouts[] = {
    { levelTrack, moved<&Shown::level> },    { counterLine.ink(), moved<&Shown::punches> },
    { meterArea, moved<&Shown::meters> },    { readoutLine.ink(), moved<&Shown::readout> },
    { previewArea, moved<&Shown::preview> }, { hitLine.ink(), moved<&Shown::hitLine> },
    { modeLine.ink(), moved<&Shown::modeLine> },
};

// What each learn target waits for: X and Y learn controllers, touch and
// panic also notes (a drum pad).
const char* const learnStatus[] = {
    "LEARN X / MOVE A MIDI CONTROLLER",
    "LEARN Y / MOVE A MIDI CONTROLLER",
    "LEARN TOUCH / MOVE A CONTROLLER OR HIT A PAD",
    "LEARN PANIC / MOVE A CONTROLLER OR HIT A PAD",
};

const char* const learnTexts[] = { "LEARN X", "LEARN Y", "LEARN TOUCH", "LEARN PANIC" };

} // namespace

void quorvel::LearnButton::mouseDown (const juce::MouseEvent& e)
{
    // The menu instead of a click: the button never goes down, so its release
    // arms nothing.
    if (e.mods.isPopupMenu())
    {
        if (onMenu)
            onMenu();
        return;
    }
    juce::TextButton::mouseDown (e);
}

QuorvelEditor::QuorvelEditor (QuorvelProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      pad (p),
      pickView (p),
      controls { {
          { P::inputGain, {}, {} },
          { P::threshold, {}, {} },
          { P::sensitivity, {}, {} },
          { P::retrigger, {}, {} },
          { P::memory, {}, {} },
          { P::attack, {}, {} },
          { P::hold, {}, {} },
          { P::decay, {}, {} },
          { P::resonance, {}, {} },
          { P::sweep, {}, {} },
          { P::drive, {}, {} },
          { P::mix, {}, {} },
          { P::output, {}, {} },
      } }
{
    const std::pair<int, juce::Colour> colours[] = {
        { juce::TextButton::buttonColourId, panel },
        { juce::TextButton::buttonOnColourId, orange },
        { juce::TextButton::textColourOffId, cream },
        { juce::TextButton::textColourOnId, background },
        { juce::Slider::thumbColourId, cream },
        { juce::Slider::trackColourId, red },
        { juce::Slider::rotarySliderFillColourId, orange },
        { juce::Slider::rotarySliderOutlineColourId, edge },
        { juce::Slider::textBoxTextColourId, cream },
        { juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000u) },
        { juce::ComboBox::backgroundColourId, panel },
        { juce::ComboBox::outlineColourId, edge },
        { juce::ComboBox::textColourId, cream },
        { juce::PopupMenu::backgroundColourId, panel },
        { juce::PopupMenu::textColourId, cream },
        { juce::ToggleButton::textColourId, cream },
        { juce::ToggleButton::tickColourId, orange },
    };
    for (const auto& [colourId, colour] : colours)
        lookAndFeel.setColour (colourId, colour);
    setLookAndFeel (&lookAndFeel);

    auto& state = processorRef.parameters;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    for (std::size_t i = 0; i < controls.size(); ++i)
    {
        auto& slider = controls[i].slider;
        addAndMakeVisible (slider);
        if (i < linearCount)
        {
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 59, 21);
        }
        else
        {
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 82, 21);
        }
        const auto& row = quorvel::parameterInfo (controls[i].parameter);
        controls[i].caption = row.caption;
        slider.setTooltip (row.tooltip);
        sliderAttachments.push_back (std::make_unique<SliderAttachment> (state, P::id (controls[i].parameter), slider));
    }

    for (auto* box : { &presetBox, &triggerBox, &soundBox, &shapeBox, &sourceBox, &rateBox, &detectorBox })
        addAndMakeVisible (*box);

    for (int i = 0; i < quorvel::presetCount; ++i)
        presetBox.addItem (quorvel::presetTitle (i), i + 1);
    presetBox.setTextWhenNothingSelected ("CHOOSE YOUR PUNCH");
    presetBox.onChange = [this]
    {
        // The box keeps showing the chosen name; nothing resets it.
        if (const auto chosen = presetBox.getSelectedId(); chosen >= 1)
            processorRef.preset (chosen - 1);
    };

    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    const std::pair<juce::ComboBox*, P::Parameter> bound[] = {
        { &triggerBox, P::triggerMode }, { &soundBox, P::sound }, { &shapeBox, P::shape },
        { &sourceBox, P::source },       { &rateBox, P::rate },   { &detectorBox, P::detector },
    };
    for (const auto& [box, parameter] : bound)
    {
        const auto& row = quorvel::parameterInfo (parameter);
        for (int i = 0; i < row.choices.count; ++i)
            box->addItem (row.boxChoice (i), i + 1);
        box->setTooltip (row.tooltip);
        comboAttachments.push_back (std::make_unique<ComboBoxAttachment> (state, P::id (parameter), *box));
    }

    addAndMakeVisible (repeatButton);
    buttonAttachments.push_back (
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, P::id (P::repeat), repeatButton));

    addAndMakeVisible (tempoSlider);
    tempoSlider.setSliderStyle (juce::Slider::IncDecButtons);
    tempoSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 57, 24);
    sliderAttachments.push_back (std::make_unique<SliderAttachment> (state, P::id (P::tempo), tempoSlider));

    addAndMakeVisible (punchButton);
    punchButton.setColour (juce::TextButton::buttonColourId, red);
    punchButton.setColour (juce::TextButton::textColourOffId, cream);
    punchButton.onClick = [this] { processorRef.requests.fetch_or (P::punchNow); };

    addAndMakeVisible (clearButton);
    clearButton.onClick = [this] { processorRef.requests.fetch_or (P::clearPanic); };
    clearButton.setTooltip ("Clear the remembered guitar and active envelope. Tracking resumes after the input "
                            "goes quiet.");

    for (int i = 0; i < static_cast<int> (learnButtons.size()); ++i)
    {
        auto& button = learnButtons[static_cast<std::size_t> (i)];
        addAndMakeVisible (button);
        button.setButtonText (learnTexts[i]);
        button.onClick = [this, i]
        {
            // A second click on the armed target disarms it; any other arms it
            // in place of whatever was armed. The lit state follows at the next tick.
            if (processorRef.learn.load() == i)
                processorRef.learn.store (-1);
            else
                processorRef.learn.store (i);
        };
        button.setTooltip (i < 2 ? "Click, then move a MIDI controller to assign it; click again to stop waiting. "
                                   "Right-click to forget what it learned."
                                 : "Click, then move a MIDI controller or play a note to assign it; click again to stop "
                                   "waiting. Right-click to forget what it learned.");
        button.onMenu = [this, i, &button]
        {
            // The menu may outlive the window: its answer then goes nowhere.
            learnMenu (i).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button),
                                         [editor = juce::Component::SafePointer<QuorvelEditor> (this), i] (int chosen)
                                         {
                                             if (editor != nullptr && chosen == 1)
                                                 editor->forget (i);
                                         });
        };
    }

    addAndMakeVisible (pad);
    addChildComponent (pickView);

    // Two tabs over the left panel: the pad, or the pick view in its place.
    for (auto* tab : { &padTab, &pickViewTab })
    {
        addAndMakeVisible (*tab);
        tab->setRadioGroupId (1);
        tab->setClickingTogglesState (true);
    }
    padTab.setConnectedEdges (juce::Button::ConnectedOnRight);
    pickViewTab.setConnectedEdges (juce::Button::ConnectedOnLeft);
    // The tab that the group turns off is told too; only the one turned on acts.
    padTab.onClick = [this]
    {
        if (padTab.getToggleState())
            showPickView (false);
    };
    pickViewTab.onClick = [this]
    {
        if (pickViewTab.getToggleState())
            showPickView (true);
    };
    pickViewTab.setTooltip ("What the pick detector hears: the input level against PICK GATE, the attack's rise "
                            "against what PICK SENSE asks for, and every punch fired, over the last four seconds.");
    showPickView (processorRef.editorShowsPickView);

    // The first editor on the processor starts the history afresh: what lay in
    // the ring from an earlier window is old.
    if (processorRef.pickListeners.fetch_add (1) == 0)
    {
        processorRef.pickHistory.clear();
        quorvel::PickSlice stale;
        while (processorRef.pickRing.pop (stale))
        {
        }
    }
    shown = read();

    // The painting covers the whole window, so nothing behind it is repainted.
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (880, 640, 1540, 1120);
    setSize (designWidth, designHeight);
    startTimerHz (30);
}

QuorvelEditor::~QuorvelEditor()
{
    stopTimer();
    processorRef.pickListeners.fetch_sub (1);
    // Attachments go while their components still exist.
    sliderAttachments.clear();
    comboAttachments.clear();
    buttonAttachments.clear();
    setLookAndFeel (nullptr);
}

void QuorvelEditor::resized()
{
    // Every child keeps its design rectangle; only its transform follows the window.
    const std::pair<juce::Component*, juce::Rectangle<int>> fixed[] = {
        { &presetBox, { 550, 24, 258, 32 } },   { &triggerBox, { 824, 24, 252, 32 } },
        { &punchButton, { 550, 76, 165, 37 } }, { &clearButton, { 900, 76, 176, 37 } },
        { &pad, { 42, 196, 614, 286 } },        { &pickView, { 42, 196, 614, 286 } },
        { &padTab, { 482, 164, 80, 26 } },       { &pickViewTab, { 562, 164, 94, 26 } },
        { &soundBox, { 832, 184, 226, 28 } },
        { &shapeBox, { 832, 226, 226, 28 } },   { &sourceBox, { 832, 268, 226, 28 } },
        { &repeatButton, { 42, 542, 208, 28 } }, { &rateBox, { 266, 542, 174, 28 } },
        { &tempoSlider, { 500, 542, 132, 28 } }, { &detectorBox, { 846, 542, 212, 28 } },
    };
    for (const auto& [child, bounds] : fixed)
        child->setBounds (bounds);

    // Rows of equal children: the n-th sits at (x + n * dx, y + n * dy).
    struct Row
    {
        int x, dx, y, dy, width, height;
    };
    constexpr Row linearRow { 855, 0, 316, 35, 203, 25 };
    constexpr Row knobRow { 39, 130, 583, 0, 112, 125 };
    constexpr Row learnRow { 24, 156, 751, 0, 150, 27 };
    const auto place = [] (juce::Component& child, const Row& row, int n)
    { child.setBounds (row.x + n * row.dx, row.y + n * row.dy, row.width, row.height); };

    for (int i = 0; i < static_cast<int> (controls.size()); ++i)
        place (controls[static_cast<std::size_t> (i)].slider, i < linearCount ? linearRow : knobRow,
               i < linearCount ? i : i - linearCount);
    for (int i = 0; i < static_cast<int> (learnButtons.size()); ++i)
        place (learnButtons[static_cast<std::size_t> (i)], learnRow, i);

    const auto scale = juce::AffineTransform::scale (static_cast<float> (getWidth()) / designWidth,
                                                     static_cast<float> (getHeight()) / designHeight);
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = getChildComponent (i); dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
            child->setTransform (scale);
}

void QuorvelEditor::timerCallback()
{
    // A learn button repaints itself when its lit state or its text changes.
    for (int i = 0; i < static_cast<int> (learnButtons.size()); ++i)
    {
        auto& button = learnButtons[static_cast<std::size_t> (i)];
        button.setToggleState (processorRef.learn.load() == i, juce::dontSendNotification);
        button.setButtonText (learnText (i, processorRef.raw[static_cast<std::size_t> (P::ccX + i)]->load()));
    }
    processorRef.pickHistory.drain (processorRef.pickRing);

    // Partial repaints keep to the software renderer's clip-edge rules (ClipEdges.h).
    const auto invalidate = [this] (juce::Rectangle<int> area) { quorvel::repaintWhole (*this, area); };
    if (const auto padArea = pad.refresh(); ! padArea.isEmpty())
        invalidate (getLocalArea (&pad, padArea));
    if (pickView.refresh())
        invalidate (pickView.getBoundsInParent());

    auto now = read();
    for (const auto& r : readouts)
        if (r.moved (shown, now))
            invalidate (windowArea (r.area));
    shown = std::move (now);
}

QuorvelEditor::Shown QuorvelEditor::read() const
{
    auto& engine = processorRef.engine;
    const auto raw = [this] (P::Parameter p) { return processorRef.raw[static_cast<std::size_t> (p)]->load(); };
    Shown s;
    s.level = juce::jlimit (0.0f, 1.0f, engine.envelopeLevel.load());
    s.punches = juce::String (engine.punchCount.load()) + " PUNCHES";
    const auto& history = processorRef.pickHistory;
    s.meters = { history.meterDb (false), history.meterDb (true), history.clipLit (false), history.clipLit (true) };
    s.readout = padReadout (raw (P::x), raw (P::y));
    s.preview = { raw (P::attack), raw (P::hold), raw (P::decay), static_cast<int> (raw (P::shape)) };
    const auto ready = engine.bodyReady.load();
    s.hitLine = hitStatus (ready, ready ? engine.capturedMs.load() : 0.0f);
    s.modeLine = modeStatus (processorRef.learn.load(), engine.capturing.load(), raw (P::triggerMode));
    return s;
}

juce::String QuorvelEditor::hitStatus (bool bodyReady, float capturedMs)
{
    if (! bodyReady)
        return "PLAY A GUITAR NOTE TO LOAD YOUR PUNCH";
    return "LAST HIT READY / " + juce::String (static_cast<int> (capturedMs)) + " MS CAPTURED";
}

juce::String QuorvelEditor::modeStatus (int learnTarget, bool capturing, float triggerMode)
{
    if (learnTarget >= 0)
        return learnStatus[juce::jlimit (0, 3, learnTarget)];
    if (capturing)
        return "CAPTURING YOUR GUITAR HIT";
    if (triggerMode == 2.0f)
        return "PAD MODE / PLAY A NOTE, THEN TOUCH TO PUNCH";
    return "PICK MODE / EACH NEW ATTACK FIRES THE ENVELOPE";
}

juce::String QuorvelEditor::padReadout (float x, float y)
{
    return "X / TONE " + juce::String (x, 2) + "     Y / WARP " + juce::String (y, 2);
}

juce::String QuorvelEditor::assignmentText (float assignment)
{
    if (! (assignment >= 0.0f && assignment < 256.0f)) // NaN too
        return {};
    const auto n = static_cast<int> (assignment);
    return n < 128 ? "CC " + juce::String (n) : "NOTE " + juce::String (n - 128);
}

juce::String QuorvelEditor::learnText (int target, float assignment)
{
    const auto learned = assignmentText (assignment);
    const juce::String name = learnTexts[juce::jlimit (0, 3, target)];
    // The middle dot between the target and what it has learned.
    return learned.isEmpty() ? name : name + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + learned;
}

juce::PopupMenu QuorvelEditor::learnMenu (int target) const
{
    const auto learned =
        assignmentText (processorRef.raw[static_cast<std::size_t> (P::ccX + juce::jlimit (0, 3, target))]->load());
    juce::PopupMenu menu;
    menu.addItem (1, learned.isEmpty() ? juce::String ("NOTHING LEARNED") : "FORGET " + learned, learned.isNotEmpty());
    return menu;
}

void QuorvelEditor::forget (int target)
{
    if (target < 0 || target > 3)
        return;
    processorRef.set (static_cast<P::Parameter> (P::ccX + target), -1.0f);
    // A button that forgets while armed stops waiting too.
    if (processorRef.learn.load() == target)
        processorRef.learn.store (-1);
}

void QuorvelEditor::showPickView (bool show)
{
    processorRef.editorShowsPickView = show;
    pad.setVisible (! show);
    pickView.setVisible (show);
    (show ? pickViewTab : padTab).setToggleState (true, juce::dontSendNotification);
    repaint(); // the heading above names what the panel shows
}

namespace
{
// Texts and read-outs are drawn within their own areas (ClipEdges.h).
using quorvel::within;

// Most texts: sand, at the caption height, left-aligned (unless said
// otherwise) in the box (x, y, width, 20).
void drawCaption (juce::Graphics& g, const juce::String& text, int x, int y, int width,
                  juce::Justification justification = juce::Justification::left)
{
    within (g, juce::Rectangle<int> (x, y, width, 20).toFloat(),
            [&]
            {
                g.setColour (sand);
                g.setFont (quorvel::editorFont (QuorvelEditor::captionHeight));
                g.drawText (text, x, y, width, 20, justification, true);
            });
}

void drawCaption (juce::Graphics& g, const juce::String& text, const Line& line)
{
    drawCaption (g, text, line.x, line.y, line.width, line.right ? juce::Justification::right : juce::Justification::left);
}

// A rounded track with a fill of the same shape over `fraction` (clamped) of its width.
void drawMeter (juce::Graphics& g, juce::Rectangle<float> track, float cornerSize, float fraction)
{
    within (g, track,
            [&]
            {
                g.setColour (edge);
                g.fillRoundedRectangle (track, cornerSize);
                g.setColour (orange);
                g.fillRoundedRectangle (track.withWidth (track.getWidth() * juce::jlimit (0.0f, 1.0f, fraction)),
                                        cornerSize);
            });
}
} // namespace

juce::AffineTransform QuorvelEditor::designToWindow() const
{
    return juce::AffineTransform::scale (static_cast<float> (getWidth()) / designWidth,
                                         static_cast<float> (getHeight()) / designHeight);
}

juce::Rectangle<int> QuorvelEditor::windowArea (juce::Rectangle<float> design) const
{
    // Two units of bleed for anti-aliased edges and glyph overshoot, whole
    // pixels outward, and one pixel more for rounding at fractional scales.
    return design.expanded (2.0f).transformedBy (designToWindow()).getSmallestIntegerContainer().expanded (1);
}

namespace
{
// The whole window pixels inside `design` shrunk by `inset` units.
juce::Rectangle<int> pixelsInside (juce::Rectangle<float> design, float inset, const juce::AffineTransform& toWindow)
{
    const auto r = design.reduced (inset).transformedBy (toWindow);
    return juce::Rectangle<int>::leftTopRightBottom (
        static_cast<int> (std::ceil (r.getX())), static_cast<int> (std::ceil (r.getY())),
        static_cast<int> (std::floor (r.getRight())), static_cast<int> (std::floor (r.getBottom())));
}
} // namespace

// The logo goes into logoBox() on the design canvas, centred
// with its proportions kept. Resampling the 2172 x 724 picture on every paint
// was the largest single cost of a repaint, so the resampled pixels are kept
// and only copied while the window keeps its size and pixel density: they are
// the pixels that drawing the picture through the design transform gives.
void QuorvelEditor::drawLogo (juce::Graphics& g)
{
    const auto toPixels = designToWindow().scaled (g.getInternalContext().getPhysicalPixelScaleFactor());
    if (logoPixels.isNull() || toPixels != logoTransform)
    {
        // The generator's own size for the embedded file, so the decoder never reads past it.
        const auto logo = juce::ImageCache::getFromMemory (BinaryData::theQuorvelLogo_png,
                                                           BinaryData::theQuorvelLogo_pngSize);
        if (! logo.isValid())
            return;
        const auto place = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                               .getTransformToFit (logo.getBounds().toFloat(), logoBox())
                               .followedBy (toPixels);
        const auto area = logo.getBounds().toFloat().transformedBy (place).getSmallestIntegerContainer();
        logoPixels = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics pixels (logoPixels);
        pixels.drawImageTransformed (logo, place.translated (static_cast<float> (-area.getX()),
                                                             static_cast<float> (-area.getY())));
        logoOrigin = area.getPosition();
        logoTransform = toPixels;
    }
    // Back from device pixels to the window's units: a plain copy at density 1.
    g.drawImageTransformed (logoPixels, juce::AffineTransform::translation (logoOrigin.toFloat())
                                            .scaled (1.0f / g.getInternalContext().getPhysicalPixelScaleFactor()));
}

// Stroking the 171-point curve was the dearest part of the preview. The
// outline stroking gives depends only on the curve's settings and on the
// pixel density (the stroker's accuracy), so it is kept while both stay and
// filled as Graphics::strokePath would fill it.
void QuorvelEditor::drawPreview (juce::Graphics& g)
{
    const auto density = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (previewDensity != density || ! (previewDrawn == shown.preview))
    {
        // The curve the engine plays for these settings, over their plain sum of milliseconds.
        quorvel::Engine::Controls record;
        record.attack = shown.preview.attack;
        record.hold = shown.preview.hold;
        record.decay = shown.preview.decay;
        record.shape = shown.preview.shape;
        const auto length = (record.attack + record.hold + record.decay) * 0.001f;
        juce::Path curve;
        for (int i = 0; i <= 170; ++i)
        {
            const auto t = length * static_cast<float> (i) / 170.0f;
            const juce::Point<float> point { previewX + previewWidth * static_cast<float> (i) / 170.0f,
                                             previewBase - previewHeight * quorvel::Engine::envelope (t, record) };
            if (i == 0)
                curve.startNewSubPath (point);
            else
                curve.lineTo (point);
        }
        juce::PathStrokeType (1.5f).createStrokedPath (previewOutline, curve, {}, density);
        previewDrawn = shown.preview;
        previewDensity = density;
    }
    g.setColour (orange.withAlpha (0.8f));
    g.fillPath (previewOutline);
}

// The two meters: the input as the detector hears it (after INPUT), whose
// bar turns red above full scale and whose light shows a clip at the
// converter or at the engine's ceiling, and the output, whose light shows
// the output held at full scale.
void QuorvelEditor::drawMeters (juce::Graphics& g)
{
    using M = MeterLayout;
    within (g, meterArea,
            [&]
            {
                g.setFont (quorvel::editorFont (11.0f));
                for (const auto db : meterMarks)
                {
                    const auto y = M::y (static_cast<float> (db));
                    g.setColour (sand);
                    g.drawText (db > 0 ? "+" + juce::String (db) : juce::String (db),
                                juce::Rectangle<float> (meterArea.getX(), y - 7.0f, 28.0f, 14.0f),
                                juce::Justification::centredRight, false);
                    g.setColour (edge);
                    g.fillRect (M::inputX - 4.0f, y - 0.5f, M::outputX + M::barWidth - M::inputX + 8.0f, 1.0f);
                }
                const struct
                {
                    float x, db;
                    bool clip;
                    const char* name;
                } bars[] = { { M::inputX, shown.meters.input, shown.meters.inputClip, "IN" },
                             { M::outputX, shown.meters.output, shown.meters.outputClip, "OUT" } };
                const auto zero = M::y (0.0f);
                for (const auto& b : bars)
                {
                    const auto track = juce::Rectangle<float>::leftTopRightBottom (b.x, M::top, b.x + M::barWidth, M::bottom);
                    g.setColour (background);
                    g.fillRect (track);
                    if (b.db > M::lowDb)
                    {
                        const auto top = M::y (b.db);
                        g.setColour (orange);
                        g.fillRect (track.withTop (std::max (top, zero)));
                        if (top < zero)
                        {
                            g.setColour (red);
                            g.fillRect (track.withTop (top).withBottom (zero));
                        }
                    }
                    g.setColour (b.clip ? red : edge.darker (0.3f));
                    g.fillRoundedRectangle ({ b.x, M::lightTop, M::barWidth, M::lightHeight }, 2.0f);
                    g.setColour (sand);
                    g.drawText (b.name, juce::Rectangle<float> (b.x - 8.0f, M::bottom + 4.0f, M::barWidth + 16.0f, 16.0f),
                                juce::Justification::centred, false);
                }
            });
}

void QuorvelEditor::paint (juce::Graphics& g)
{
    const auto toWindow = designToWindow();
    {
        // The ground, except where the panels' own fill will cover every pixel
        // anyway: their insides, clear of the rounded corners and the outline.
        const juce::Graphics::ScopedSaveState unclipped (g);
        for (const auto& r : panels)
            g.excludeClipRegion (pixelsInside ({ r[0], r[1], r[2], r[3] }, 12.0f, toWindow));
        g.fillAll (background);
    }
    drawLogo (g); // in window units, before the design transform

    // The panels and the preview lie under children, whose own repaints can
    // cut a narrowed clip short of their right edge (see within), so they are
    // drawn with the whole clip, and left out where it misses them, which
    // before the design transform is tested against the clip itself.
    const auto shows = [&] (juce::Rectangle<float> area) { return g.clipRegionIntersects (windowArea (area)); };
    const auto previewShows = shows (previewArea);
    {
        // The panels, except inside the pad, whose opaque ground covers its
        // inside, clear of its rounded corners.
        const juce::Graphics::ScopedSaveState outsideThePad (g);
        g.excludeClipRegion (pixelsInside (pad.getBounds().toFloat(), 11.0f, toWindow));
        bool panelShows[std::size (panels)];
        for (std::size_t i = 0; i < std::size (panels); ++i)
            panelShows[i] = shows ({ panels[i][0], panels[i][1], panels[i][2], panels[i][3] });
        g.addTransform (toWindow);
        for (std::size_t i = 0; i < std::size (panels); ++i)
            if (panelShows[i])
            {
                const juce::Rectangle<float> area { panels[i][0], panels[i][1], panels[i][2], panels[i][3] };
                g.setColour (panel);
                g.fillRoundedRectangle (area, 10.0f);
                g.setColour (edge);
                g.drawRoundedRectangle (area, 10.0f, 1.0f);
            }
    }
    g.addTransform (toWindow);

    for (const auto& c : fixedCaptions)
        drawCaption (g, c.text, c.x, c.y, c.width);
    for (int i = 0; i < linearCount; ++i)
        drawCaption (g, controls[static_cast<std::size_t> (i)].caption, 716, 318 + 35 * i, 140);

    drawCaption (g, pickView.isVisible() ? "WHAT THE DETECTOR HEARS / THE LAST FOUR SECONDS"
                                         : "TOUCH TO PUNCH / DRAG TO MORPH",
                 headingLine);

    drawMeter (g, levelTrack, 4.0f, shown.level);
    drawCaption (g, shown.punches, counterLine);
    drawMeters (g);

    drawCaption (g, quorvel::parameterTable[P::tempo].caption, 455, 546, 40);
    drawCaption (g, shown.readout, readoutLine);

    for (int i = linearCount; i < static_cast<int> (controls.size()); ++i)
        within (g, juce::Rectangle<int> (130 * i - 614, 577, 120, 20).toFloat(),
                [&]
                {
                    g.setColour (cream);
                    g.setFont (quorvel::editorFont (captionHeight));
                    g.drawText (controls[static_cast<std::size_t> (i)].caption, 130 * i - 614, 577, 120, 20,
                                juce::Justification::centred, true);
                });

    if (previewShows)
        drawPreview (g);

    drawCaption (g, shown.hitLine, hitLine);
    drawCaption (g, shown.modeLine, modeLine);

    drawCaption (g, "TAMBLEWICK AUDIO / THE QUORVEL 0.1 / YOUR GUITAR IS THE SOUND SOURCE", 42, 716, 647);
}
