// The 30 Hz tick repaints only what moved, and the window that its partial
// repaints build is, pixel for pixel, the window a full repaint paints; the
// shortcuts of the full repaint change no pixel either.
#include "EditorRig.h"
#include "Repaints.h"

#include <cstring>
#include <functional>
#include <optional>

namespace quorvel::test
{
namespace
{

using namespace quorvel::palette;

std::optional<juce::Point<int>> firstDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = static_cast<std::size_t> (a.getWidth() * da.pixelStride);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), rowBytes) != 0)
            for (int x = 0; x < a.getWidth(); ++x)
                if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                    return juce::Point<int> { x, y };
    return {};
}

::testing::AssertionResult samePixels (const juce::Image& shown, const juce::Image& expected)
{
    if (shown.getBounds() != expected.getBounds())
        return ::testing::AssertionFailure() << "sizes differ";
    if (const auto at = firstDifference (shown, expected))
        return ::testing::AssertionFailure() << "first difference at " << at->x << ", " << at->y << ": "
                                             << shown.getPixelAt (at->x, at->y).toDisplayString (true) << " instead of "
                                             << expected.getPixelAt (at->x, at->y).toDisplayString (true);
    return ::testing::AssertionSuccess();
}

struct Change
{
    const char* name;
    std::function<void (P&)> apply;
};

// About a tick of audio through the pick ring, as the audio thread sends it:
// slices of 5 ms with a struck note's peak, level and rise, and now and then
// a pick and a punch.
void sendSlices (P& p, juce::Random& random, int count = 7)
{
    for (int i = 0; i < count; ++i)
    {
        quorvel::PickSlice s;
        s.seconds = 0.005f + 0.003f * random.nextFloat();
        s.inputPeak = 1.2f * random.nextFloat();
        s.outputPeak = random.nextFloat();
        s.level = 0.5f * s.inputPeak;
        s.gate = 0.006f;
        s.rise = 20.0f * random.nextFloat();
        s.needed = 7.0f;
        s.picks = random.nextInt (5) == 0 ? 1 : 0;
        s.fires = s.picks + (random.nextInt (9) == 0 ? 1 : 0);
        s.inputClipped = random.nextInt (40) == 0;
        p.pickRing.push (s);
    }
}

// What the audio thread, the host and the player change between two ticks;
// applied in this order, each followed by one tick.
const Change changes[] = {
    { "envelope rises, meters move",
      [] (P& p)
      {
          p.engine.envelopeLevel = 0.35f;
          p.inputMeter = 0.5f;
      } },
    { "punch counted at full level",
      [] (P& p)
      {
          p.engine.punchCount = 1;
          p.engine.envelopeLevel = 1.0f;
      } },
    { "hit being captured",
      [] (P& p)
      {
          p.engine.capturing = true;
          p.engine.punchCount = 12;
          p.engine.envelopeLevel = 0.8f;
          p.inputMeter = 1.4f; // beyond full scale
      } },
    { "hit captured, envelope falls",
      [] (P& p)
      {
          p.engine.capturing = false;
          p.engine.bodyReady = true;
          p.engine.capturedMs = 119.9f;
          p.engine.envelopeLevel = 0.6f;
      } },
    { "learn armed", [] (P& p) { p.learn = 2; } },
    { "learn done, new capture",
      [] (P& p)
      {
          p.learn = -1;
          p.engine.capturedMs = 250.2f;
          p.engine.envelopeLevel = 0.1f;
      } },
    { "pad mode", [] (P& p) { p.set (P::triggerMode, 2.0f); } },
    { "puck moved by automation",
      [] (P& p)
      {
          p.set (P::x, 0.83f);
          p.set (P::y, 0.17f);
          p.engine.envelopeLevel = 0.9f;
      } },
    { "puck in a corner at rest",
      [] (P& p)
      {
          p.set (P::x, 0.0f);
          p.set (P::y, 1.0f);
          p.engine.envelopeLevel = 0.0f;
      } },
    { "glow in the corner", [] (P& p) { p.engine.envelopeLevel = 0.75f; } },
    { "puck moved along Y alone", [] (P& p) { p.set (P::y, 0.55f); } },
    { "attack and shape",
      [] (P& p)
      {
          p.set (P::attack, 40.0f);
          p.set (P::shape, 4.0f);
      } },
    { "decay and shape",
      [] (P& p)
      {
          p.set (P::decay, 900.0f);
          p.set (P::shape, 3.0f);
      } },
    { "a preset", [] (P& p) { p.preset (4); } },
    { "guitar through the ring",
      [] (P& p)
      {
          juce::Random random (5);
          sendSlices (p, random, 30);
      } },
    { "a learned controller",
      [] (P& p)
      {
          p.set (P::ccX, 74.0f);
          p.set (P::ccPanic, 128.0f + 36.0f);
      } },
    { "all quiet",
      [] (P& p)
      {
          p.engine.envelopeLevel = 0.0f;
          p.inputMeter = 0.0f;
          p.engine.bodyReady = false;
          p.set (P::triggerMode, 0.0f);
      } },
};

struct Size
{
    int width, height;
    int density = 1; // pixels per unit, as on a high-density screen
};

void PrintTo (const Size& s, std::ostream* os) { *os << s.width << " x " << s.height << " at " << s.density << "x"; }

class TickRepaint : public ::testing::TestWithParam<Size>
{
};

TEST_P (TickRepaint, PartialRepaintsBuildTheFullRepaint)
{
    const auto size = GetParam();
    EditorRig rig;
    auto& editor = *rig.editor;
    editor.setSize (size.width, size.height);
    auto& invalidated = Invalidations::of (editor);
    auto shown = paintedWhole (editor, size.density);

    const auto tickAndCompare = [&] (const juce::String& after)
    {
        editor.timerCallback();
        EXPECT_FALSE (invalidated.areas.isEmpty()) << after;
        invalidated.repaintInto (shown, size.density);

        // A new editor on the same state, as a newly opened window shows it.
        QuorvelEditor fresh (*rig.processor);
        fresh.setSize (size.width, size.height);
        fresh.timerCallback();
        EXPECT_TRUE (samePixels (shown, paintedWhole (fresh, size.density))) << "after: " << after;
    };

    for (const auto& change : changes)
    {
        change.apply (*rig.processor);
        tickAndCompare (change.name);
    }

    // Then playing: the meters and the glow move at every tick, the rest now
    // and then, with values that fall anywhere; halfway through, the pick
    // view takes the pad's place and scrolls with every tick.
    juce::Random random (size.width * 7919 + size.height);
    auto& engine = rig.processor->engine;
    for (int tick = 0; tick < 24; ++tick)
    {
        if (tick == 12)
            editor.showPickView (true);
        sendSlices (*rig.processor, random);
        engine.envelopeLevel = random.nextFloat();
        rig.processor->inputMeter = 1.5f * random.nextFloat();
        if (random.nextInt (3) == 0)
            engine.punchCount = engine.punchCount.load() + 1;
        if (random.nextInt (4) == 0)
            engine.capturing = ! engine.capturing.load();
        if (random.nextInt (4) == 0)
        {
            engine.bodyReady = true;
            engine.capturedMs = 300.0f * random.nextFloat();
        }
        if (random.nextInt (6) == 0)
        {
            rig.processor->set (P::x, random.nextFloat());
            rig.processor->set (P::y, random.nextFloat());
        }
        if (random.nextInt (8) == 0)
            rig.processor->set (P::shape, static_cast<float> (random.nextInt (5)));
        tickAndCompare ("playing, tick " + juce::String (tick));
    }
    editor.showPickView (false);
    tickAndCompare ("the pad again");
}

INSTANTIATE_TEST_SUITE_P (Sizes, TickRepaint,
                          ::testing::Values (Size { 1100, 800 }, Size { 880, 640 }, Size { 1540, 1120 },
                                             Size { 1540, 800 }, Size { 917, 1013 }, Size { 960, 700, 2 }),
                          [] (const auto& info)
                          {
                              return "w" + std::to_string (info.param.width) + "h" + std::to_string (info.param.height)
                                     + "x" + std::to_string (info.param.density);
                          });

// The design-canvas areas a change may repaint (besides the window's last
// column, which a tick repaints in the rows of each area).
struct Footprint
{
    const char* name;
    std::function<void (P&)> apply;
    std::vector<juce::Rectangle<float>> allowed;
    bool pickView = false; // the pick view in the pad's place
};

// The puck rests at x 0.6, y 0.4, at 196 + 0.6 * 286 on the canvas; its glow
// is repainted across the pad's width in the rows the disc covers.
juce::Rectangle<float> glowRows (float level)
{
    const auto reach = 14.0f + 85.0f * level;
    return { 42.0f, 196.0f + 171.6f - reach, 614.0f, 2.0f * reach };
}

const juce::Rectangle<float> punchCounter { 731, 100, 155, 20 }, levelMeter { 731, 88, 148, 10 },
    meters { 442, 8, 90, 146 }, hitLine { 42, 488, 350, 20 }, modeLine { 650, 753, 426, 20 },
    readout { 400, 488, 256, 20 }, pad { 42, 196, 614, 286 },
    // The preview's curve (652, 546, 180, 22) with room for its stroke's mitred joints.
    preview { 646, 540, 192, 34 };

void sendPeaks (P& p)
{
    juce::Random random (3);
    sendSlices (p, random, 10);
}

const Footprint footprints[] = {
    { "nothing moved", [] (P&) {}, {} },
    { "envelope level", [] (P& p) { p.engine.envelopeLevel = 0.5f; }, { levelMeter, glowRows (0.5f) } },
    { "input meter alone", [] (P& p) { p.inputMeter = 0.7f; }, {} },
    { "slices with the pad shown", sendPeaks, { meters } },
    { "slices with the pick view shown", sendPeaks, { meters, pad }, true },
    { "punch count", [] (P& p) { p.engine.punchCount = 3; }, { punchCounter } },
    { "a captured hit",
      [] (P& p)
      {
          p.engine.bodyReady = true;
          p.engine.capturedMs = 88.0f;
      },
      { hitLine } },
    { "capturing", [] (P& p) { p.engine.capturing = true; }, { modeLine } },
    { "a learn armed", [] (P& p) { p.learn = 1; }, { modeLine, { 180, 751, 150, 27 } } },
    { "a controller learned", [] (P& p) { p.set (P::ccY, 21.0f); }, { { 180, 751, 150, 27 } } },
    { "decay knob", [] (P& p) { p.set (P::decay, 500.0f); }, { preview, { 299, 583, 112, 125 } } },
    { "puck moved", [] (P& p) { p.set (P::x, 0.25f); }, { readout, pad } },
};

TEST (TickRepaint, RepaintsOnlyTheReadoutsThatMoved)
{
    for (const auto& size : { Size { 1100, 800 }, Size { 1540, 1120 }, Size { 917, 1013 } })
        for (const auto& f : footprints)
        {
            EditorRig rig;
            auto& editor = *rig.editor;
            editor.setSize (size.width, size.height);
            auto& invalidated = Invalidations::of (editor);
            editor.showPickView (f.pickView);
            editor.timerCallback();
            invalidated.areas.clear();

            f.apply (*rig.processor);
            editor.timerCallback();

            // Each allowed area with a little room for anti-aliasing, in window pixels.
            const auto toWindow = juce::AffineTransform::scale (size.width / 1100.0f, size.height / 800.0f);
            juce::RectangleList<int> allowed { { size.width - 1, 0, 1, size.height } };
            for (const auto& a : f.allowed)
                allowed.add (a.expanded (4.0f).transformedBy (toWindow).getSmallestIntegerContainer().expanded (1));

            EXPECT_EQ (invalidated.areas.isEmpty(), f.allowed.empty()) << f.name << " at " << size.width;
            for (const auto& r : invalidated.areas)
                EXPECT_TRUE (allowed.containsRectangle (r))
                    << f.name << " at " << size.width << " x " << size.height << " repaints " << r.toString();
        }
}

// The ground and the panels leave out what a later opaque fill covers (the
// panels' insides, the pad's inside). Painted over two opposite colours, the
// window must come out the same: no pixel of what was left out shows through
// or tints an edge, so leaving it out changes nothing.
TEST (FullRepaint, NothingShowsThroughWhatIsLeftOut)
{
    EditorRig rig;
    rig.processor->engine.envelopeLevel = 0.6f;
    rig.processor->engine.bodyReady = true;
    for (const auto& size : { Size { 1100, 800 }, Size { 880, 640 }, Size { 1540, 1120 }, Size { 1540, 800 },
                              Size { 917, 1013 } })
    {
        rig.editor->setSize (size.width, size.height);
        rig.editor->timerCallback();
        std::vector<juce::Image> images;
        for (const auto under : { juce::Colour (0xFFFF00FF), juce::Colour (0xFF00FF00) })
        {
            juce::Image image (juce::Image::ARGB, size.width, size.height, false);
            image.clear (image.getBounds(), under);
            juce::Graphics g (image);
            rig.editor->paintEntireComponent (g, true);
            images.push_back (image);
        }
        EXPECT_TRUE (samePixels (images[0], images[1])) << size.width << " x " << size.height;
    }
}

// The preview's kept outline fills exactly the pixels that stroking the curve
// through the design transform gives, at every size and after its settings
// have come and gone.
TEST (FullRepaint, KeptPreviewOutlineIsTheStrokedCurve)
{
    EditorRig rig;
    auto& p = *rig.processor;
    for (const auto& size : { Size { 1100, 800 }, Size { 1540, 1120 }, Size { 917, 1013 } })
        for (const auto shape : { 4.0f, 0.0f, 2.0f, 4.0f })
        {
            p.set (P::shape, shape);
            p.set (P::decay, shape == 2.0f ? 1800.0f : 240.0f);
            rig.editor->setSize (size.width, size.height);
            rig.editor->timerCallback();
            juce::Image shown (juce::Image::ARGB, size.width, size.height, true);
            {
                juce::Graphics g (shown);
                rig.editor->paint (g);
            }

            const auto toWindow = juce::AffineTransform::scale (size.width / 1100.0f, size.height / 800.0f);
            juce::Image expected (juce::Image::ARGB, size.width, size.height, true);
            {
                juce::Graphics g (expected);
                g.fillAll (panel);
                g.addTransform (toWindow);
                quorvel::Engine::Controls record;
                record.attack = rig.raw (P::attack);
                record.hold = rig.raw (P::hold);
                record.decay = rig.raw (P::decay);
                record.shape = static_cast<int> (rig.raw (P::shape));
                const auto length = (record.attack + record.hold + record.decay) * 0.001f;
                juce::Path curve;
                for (int i = 0; i <= 170; ++i)
                {
                    const juce::Point<float> point {
                        QuorvelEditor::previewX + QuorvelEditor::previewWidth * static_cast<float> (i) / 170.0f,
                        QuorvelEditor::previewBase
                            - QuorvelEditor::previewHeight
                                  * quorvel::Engine::envelope (length * static_cast<float> (i) / 170.0f, record)
                    };
                    if (i == 0)
                        curve.startNewSubPath (point);
                    else
                        curve.lineTo (point);
                }
                g.setColour (orange.withAlpha (0.8f));
                g.strokePath (curve, juce::PathStrokeType (1.5f));
            }
            // Nothing else is painted around the curve, on the bottom panel.
            const auto area = juce::Rectangle<float> (646, 542, 190, 30).transformedBy (toWindow).toNearestInt();
            EXPECT_TRUE (samePixels (shown.getClippedImage (area), expected.getClippedImage (area)))
                << size.width << " x " << size.height << ", shape " << shape;
        }
}

} // namespace
} // namespace quorvel::test
