// The painted window at 1100 x 800: colours at design points that prove the
// layout, the meters, the envelope preview and the texts of the status lines.
#include "EditorRig.h"

#include "BinaryData.h"

namespace quorvel::test
{
namespace
{

using namespace quorvel::palette;

// The window as it shows after the next tick, which takes the live values.
juce::Image render (QuorvelEditor& editor)
{
    editor.timerCallback();
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (image);
    editor.paintEntireComponent (g, true);
    return image;
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const auto d = [] (juce::uint8 a, juce::uint8 b) { return std::abs (int (a) - int (b)); };
    if (d (actual.getRed(), expected.getRed()) <= tolerance && d (actual.getGreen(), expected.getGreen()) <= tolerance
        && d (actual.getBlue(), expected.getBlue()) <= tolerance && actual.getAlpha() == 0xFF)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " instead of "
                                         << expected.toDisplayString (true);
}

struct Spot
{
    const char* what;
    int x, y;
    juce::Colour colour;
};

TEST (Paint, GroundPanelsEdgesPadAndPunchButtonSitWhereTheyBelong)
{
    EditorRig rig;
    const auto image = render (*rig.editor);
    // A one-unit outline centred on a panel's top edge covers half of the
    // first row inside the fill.
    const auto panelEdge = panel.interpolatedWith (edge, 0.5f);
    const Spot spots[] = {
        { "ground, left margin", 8, 400, background },
        { "ground between left and right panels", 686, 300, background },
        { "ground between panels and bottom panel", 500, 518, background },
        { "ground under the bottom panel", 700, 742, background },
        { "left panel", 30, 300, panel },
        { "left panel, lower right", 668, 504, panel },
        { "left panel, top edge", 300, 160, panelEdge },
        { "right panel", 705, 490, panel },
        { "right panel, lower right", 1070, 504, panel },
        { "right panel, top edge", 1000, 160, panelEdge },
        { "bottom panel", 30, 600, panel },
        { "bottom panel, lower right", 1070, 730, panel },
        { "bottom panel, top edge", 660, 526, panelEdge },
        { "pad ground", 50, 300, background },
        { "pad ground, far corner", 640, 470, background },
        { "punch button", 560, 84, red.withMultipliedSaturation (0.9f) },
    };
    for (const auto& s : spots)
        EXPECT_TRUE (near (image.getPixelAt (s.x, s.y), s.colour, 4)) << s.what;
    // The panel outline ends just outside the fill.
    EXPECT_FALSE (near (image.getPixelAt (300, 159), background, 4)) << "outline above the left panel";
}

TEST (Paint, FollowsTheWindowSize)
{
    // Design points of the panels and the ground, looked up at every size,
    // in both directions of resizing.
    const Spot spots[] = {
        { "left panel", 30, 300, panel },           { "bottom panel, lower right", 1070, 730, panel },
        { "right of the right panel", 1090, 300, background }, { "pad ground", 60, 300, background },
        { "below the bottom panel", 1000, 745, background },
    };
    EditorRig rig;
    for (const auto& size : { juce::Point<int> (1100, 800), juce::Point<int> (880, 640), juce::Point<int> (1540, 1120),
                              juce::Point<int> (1540, 800), juce::Point<int> (1100, 800) })
    {
        rig.editor->setSize (size.x, size.y);
        const auto image = render (*rig.editor);
        const auto sx = size.x / 1100.0f, sy = size.y / 800.0f;
        for (const auto& s : spots)
            EXPECT_TRUE (near (image.getPixelAt (juce::roundToInt (s.x * sx), juce::roundToInt (s.y * sy)), s.colour, 4))
                << s.what << " at " << size.x << " x " << size.y;
    }
}

TEST (Paint, EveryPixelIsCovered)
{
    // Painted into a transparent image, no pixel may be left see-through: the
    // ground, the panels and the pad's own ground between them cover the whole
    // window at any size.
    EditorRig rig;
    for (const auto& size : { juce::Point<int> (1100, 800), juce::Point<int> (880, 640), juce::Point<int> (1540, 1120),
                              juce::Point<int> (1540, 800), juce::Point<int> (917, 1013) })
    {
        rig.editor->setSize (size.x, size.y);
        juce::Image image (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (image);
            rig.editor->paintEntireComponent (g, true);
        }
        int open = 0;
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                open += image.getPixelAt (x, y).getAlpha() != 0xFF ? 1 : 0;
        EXPECT_EQ (open, 0) << size.x << " x " << size.y;
    }
}

// The meters read the pick history: peaks pushed through the ring as the
// audio thread pushes them, then one tick.
struct Meter
{
    const char* name;
    float input, output;   // linear peaks of the slices
    bool inputClipped;
    float inputTop, outputTop; // the bars' fills end here (design y), or 0 for none
    bool inputLight, outputLight;
};

// The bars run from y 132 (-60 dB) to y 28 (+12 dB): 104 units for 72 dB.
constexpr float meterY (float db) { return 132.0f - (db + 60.0f) * 104.0f / 72.0f; }

const Meter meters[] = {
    { "silence", 0.0f, 0.0f, false, 0.0f, 0.0f, false, false },
    { "-6 dB in, -20 dB out", 0.5f, 0.1f, false, meterY (-6.02f), meterY (-20.0f), false, false },
    { "+6 dB in, red above full scale", 2.0f, 0.5f, false, meterY (6.02f), meterY (-6.02f), false, false },
    { "clipped at the converter, output at its ceiling", 1.0f, 1.0f, true, meterY (0.0f), meterY (0.0f), true, true },
    { "beyond the scale", 40.0f, 0.25f, true, meterY (12.0f), meterY (-12.04f), true, false },
};

class Meters : public ::testing::TestWithParam<Meter>
{
};

void PrintTo (const Meter& m, std::ostream* os) { *os << m.name; }

TEST_P (Meters, BarsAndClipLightsFollowThePeaks)
{
    const auto& m = GetParam();
    EditorRig rig;
    for (int i = 0; i < 20; ++i) // 100 ms of slices
    {
        quorvel::PickSlice slice;
        slice.seconds = 0.005f;
        slice.inputPeak = m.input;
        slice.outputPeak = m.output;
        slice.inputClipped = m.inputClipped;
        ASSERT_TRUE (rig.processor->pickRing.push (slice));
    }
    const auto image = render (*rig.editor);
    const struct
    {
        int x;
        float top;
        bool light;
        float peak;
    } bars[] = { { 485, m.inputTop, m.inputLight, m.input }, { 515, m.outputTop, m.outputLight, m.output } };
    const auto zero = meterY (0.0f);
    for (const auto& b : bars)
    {
        SCOPED_TRACE (b.x);
        // The clip light, over the bar.
        EXPECT_TRUE (near (image.getPixelAt (b.x, 16), b.light ? red : edge.darker (0.3f)));
        if (b.top == 0.0f)
        {
            EXPECT_TRUE (near (image.getPixelAt (b.x, 130), background)) << "an empty track";
            continue;
        }
        // Filled from the bottom to the peak, red above full scale; empty above.
        const auto top = static_cast<int> (std::ceil (b.top));
        EXPECT_TRUE (near (image.getPixelAt (b.x, 130), orange));
        EXPECT_TRUE (near (image.getPixelAt (b.x, top + 1), top + 1 < zero ? red : orange));
        if (top > 30)
            EXPECT_TRUE (near (image.getPixelAt (b.x, top - 2), background)) << "above the peak";
    }
}

INSTANTIATE_TEST_SUITE_P (Peaks, Meters, ::testing::ValuesIn (meters),
                          [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (Paint, EnvelopeLevelMeterFollowsTheEngine)
{
    EditorRig rig;
    rig.processor->engine.envelopeLevel = 0.5f;
    const auto image = render (*rig.editor);
    // Track (731, 88, 148, 10); half of it is 74 units.
    EXPECT_TRUE (near (image.getPixelAt (760, 93), orange));
    EXPECT_TRUE (near (image.getPixelAt (850, 93), edge));
}

TEST (Paint, EnvelopePreviewDrawsTheHardGateCurve)
{
    EditorRig rig;
    rig.processor->set (P::shape, 4.0f); // Hard Gate, with attack 2, hold 8, decay 240
    const auto image = render (*rig.editor);
    const auto onCurve = [&] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return c.getRed() > 150 && c.getRed() > c.getGreen() + 50 && c.getGreen() > c.getBlue();
    };
    // The curve spans x 652..832, level 1 at y 546 and level 0 at y 568.
    // Point 53 of 171 is on the level-1 plateau: (708.1, 546).
    EXPECT_TRUE (onCurve (708, 546));
    EXPECT_TRUE (near (image.getPixelAt (708, 553), panel));
    EXPECT_TRUE (near (image.getPixelAt (708, 566), panel));
    // Point 160 is on the final fall, level 0.306: (821.4, 561.3).
    EXPECT_TRUE (onCurve (821, 561));
    EXPECT_TRUE (near (image.getPixelAt (821, 572), panel));

    // The Slam curve has long fallen there.
    rig.processor->set (P::shape, 0.0f);
    const auto slam = render (*rig.editor);
    EXPECT_TRUE (near (slam.getPixelAt (708, 546), panel));
    EXPECT_TRUE (near (slam.getPixelAt (821, 561), panel));
}

// A status line as the editor draws it, over a plain ground.
juce::Image expectedLine (const juce::String& text, juce::Rectangle<int> box, juce::Colour ground)
{
    juce::Image image (juce::Image::ARGB, 1100, 800, true);
    juce::Graphics g (image);
    g.fillAll (ground);
    g.setColour (sand);
    g.setFont (quorvel::editorFont (QuorvelEditor::captionHeight));
    g.drawText (text, box.getX(), box.getY(), box.getWidth(), 20, juce::Justification::left, true);
    return image;
}

::testing::AssertionResult sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return ::testing::AssertionFailure() << "differs at " << x << ", " << y;
    return ::testing::AssertionSuccess();
}

struct State
{
    const char* name;
    bool bodyReady;
    float capturedMs;
    int learn;
    bool capturing;
    float triggerMode;
    const char* first;
    const char* second;
};

const State states[] = {
    { "idle", false, 0.0f, -1, false, 0.0f, "PLAY A GUITAR NOTE TO LOAD YOUR PUNCH",
      "PICK MODE / EACH NEW ATTACK FIRES THE ENVELOPE" },
    { "truncated", true, 119.9f, -1, false, 1.0f, "LAST HIT READY / 119 MS CAPTURED",
      "PICK MODE / EACH NEW ATTACK FIRES THE ENVELOPE" },
    { "learnOverCapture", true, 30.0f, 0, true, 2.0f, "LAST HIT READY / 30 MS CAPTURED",
      "LEARN X / MOVE A MIDI CONTROLLER" },
    { "captureOverMode", false, 300.0f, -1, true, 2.0f, "PLAY A GUITAR NOTE TO LOAD YOUR PUNCH",
      "CAPTURING YOUR GUITAR HIT" },
    { "padMode", true, 0.4f, -1, false, 2.0f, "LAST HIT READY / 0 MS CAPTURED",
      "PAD MODE / PLAY A NOTE, THEN TOUCH TO PUNCH" },
    { "learnPanic", false, 0.0f, 3, false, 0.0f, "PLAY A GUITAR NOTE TO LOAD YOUR PUNCH",
      "LEARN PANIC / MOVE A CONTROLLER OR HIT A PAD" },
    { "learnY", false, 0.0f, 1, true, 0.0f, "PLAY A GUITAR NOTE TO LOAD YOUR PUNCH",
      "LEARN Y / MOVE A MIDI CONTROLLER" },
    { "learnTouch", false, 0.0f, 2, false, 2.0f, "PLAY A GUITAR NOTE TO LOAD YOUR PUNCH",
      "LEARN TOUCH / MOVE A CONTROLLER OR HIT A PAD" },
};

void PrintTo (const State& s, std::ostream* os) { *os << s.name; }

class StatusLines : public ::testing::TestWithParam<State>
{
};

TEST_P (StatusLines, TextsFollowTheEngineAndTheLearnTarget)
{
    const auto& s = GetParam();
    EXPECT_EQ (QuorvelEditor::hitStatus (s.bodyReady, s.capturedMs), s.first);
    EXPECT_EQ (QuorvelEditor::modeStatus (s.learn, s.capturing, s.triggerMode), s.second);

    // And the window shows exactly those texts in their places.
    EditorRig rig;
    auto& engine = rig.processor->engine;
    engine.bodyReady = s.bodyReady;
    engine.capturedMs = s.capturedMs;
    engine.capturing = s.capturing;
    rig.processor->learn = s.learn;
    rig.processor->set (P::triggerMode, s.triggerMode);
    const auto image = render (*rig.editor);

    const juce::Rectangle<int> first { 42, 488, 350, 20 }, second { 650, 753, 426, 20 };
    EXPECT_TRUE (sameArea (image, expectedLine (s.first, first, panel), first)) << "first line";
    EXPECT_TRUE (sameArea (image, expectedLine (s.second, second, background), second)) << "second line";
}

INSTANTIATE_TEST_SUITE_P (Cases, StatusLines, ::testing::ValuesIn (states),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Paint, PadReadoutHasTwoDecimals)
{
    EXPECT_EQ (QuorvelEditor::padReadout (0.6f, 0.4f), "X / TONE 0.60     Y / WARP 0.40");
    EXPECT_EQ (QuorvelEditor::padReadout (1.0f, 0.25f), "X / TONE 1.00     Y / WARP 0.25");
    EXPECT_EQ (QuorvelEditor::padReadout (0.0f, 0.999f), "X / TONE 0.00     Y / WARP 1.00");
}

TEST (Paint, LogoLooksAsIfDrawnThroughTheDesignTransform)
{
    // The editor keeps the resampled logo between paints; what it shows must be
    // what drawing the picture itself into its box gives, at every size.
    const auto logo = juce::ImageCache::getFromMemory (BinaryData::theQuorvelLogo_png, BinaryData::theQuorvelLogo_pngSize);
    EditorRig rig;
    for (const auto& size : { juce::Point<int> (1100, 800), juce::Point<int> (1540, 1120), juce::Point<int> (880, 640),
                              juce::Point<int> (1540, 800) })
    {
        rig.editor->setSize (size.x, size.y);
        const auto shown = render (*rig.editor);

        juce::Image expected (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (expected);
            g.fillAll (background);
            g.addTransform (juce::AffineTransform::scale (size.x / 1100.0f, size.y / 800.0f));
            g.drawImage (logo, QuorvelEditor::logoBox(), juce::RectanglePlacement::centred, false);
        }
        // The top band left of the meters.
        const auto band = juce::Rectangle<float> (0, 0, 440, 140)
                              .transformedBy (juce::AffineTransform::scale (size.x / 1100.0f, size.y / 800.0f))
                              .toNearestInt();
        int worst = 0, drawn = 0;
        for (int y = band.getY(); y < band.getBottom(); ++y)
            for (int x = band.getX(); x < band.getRight(); ++x)
            {
                const auto a = shown.getPixelAt (x, y), b = expected.getPixelAt (x, y);
                worst = std::max ({ worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                    std::abs (a.getBlue() - b.getBlue()) });
                drawn += b != background ? 1 : 0;
            }
        EXPECT_LE (worst, 1) << size.x << " x " << size.y;
        EXPECT_GT (drawn, band.getWidth() * band.getHeight() / 10) << "the logo is drawn";
    }
}

TEST (Paint, LogoIsEmbeddedAtItsDesignedSize)
{
    const auto logo = juce::ImageCache::getFromMemory (BinaryData::theQuorvelLogo_png, BinaryData::theQuorvelLogo_pngSize);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 2172);
    EXPECT_EQ (logo.getHeight(), 724);
    EXPECT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (logo.getPixelAt (2, 2).getAlpha(), 0) << "transparent ground";
}

// Every painted caption, at the caption height, fits the box it is drawn in
// (none is cut short with an ellipsis), the longest status texts included.
TEST (Paint, CaptionsFitTheirBoxes)
{
    struct Box
    {
        juce::String text;
        float width;
    };
    std::vector<Box> boxes = {
        { "TRIGGER AN ENVELOPE. PUMP YOUR GUITAR. WARP THE HIT.", 526 },
        { "SHAPE YOUR PUNCH", 340 },
        { "ENVELOPE", 110 },
        { "HIT MEMORY / MS", 139 }, // up to the slider's track
        { "PICK GATE / DB", 139 },
        { "TOUCH TO PUNCH / DRAG TO MORPH", 420 },
        { "WHAT THE DETECTOR HEARS / THE LAST FOUR SECONDS", 420 },
        { QuorvelEditor::hitStatus (true, 300.0f), 350 },
        { QuorvelEditor::hitStatus (false, 0.0f), 350 },
        { QuorvelEditor::padReadout (1.0f, 1.0f), 256 },
        { "99999 PUNCHES", 155 },
        { "BPM", 40 },
        { "TAMBLEWICK AUDIO / THE QUORVEL 0.1 / YOUR GUITAR IS THE SOUND SOURCE", 647 },
        { "ATTACK / MS", 120 },
        { "OUTPUT / DB", 120 },
        { "TONE SWEEP", 120 },
    };
    for (int learn = -1; learn < 4; ++learn)
        for (const auto mode : { 0.0f, 2.0f })
            for (const auto capturing : { false, true })
                boxes.push_back ({ QuorvelEditor::modeStatus (learn, capturing, mode), 426 });

    const auto font = quorvel::editorFont (QuorvelEditor::captionHeight);
    for (const auto& b : boxes)
        EXPECT_LE (font.getStringWidthFloat (b.text), b.width) << b.text;
}

} // namespace
} // namespace quorvel::test
