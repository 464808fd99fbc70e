// The punch pad: mouse mapping, touch gestures and painting.
#include "PunchPad.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr QuorvelProcessor::Parameter gestureOrder[] = { QuorvelProcessor::x, QuorvelProcessor::y,
                                                         QuorvelProcessor::touch };
}

PunchPad::PunchPad (QuorvelProcessor& processorIn) : processor (processorIn), shown (live()) {}

PunchPad::Puck PunchPad::live() const
{
    return { processor.raw[QuorvelProcessor::x]->load(), processor.raw[QuorvelProcessor::y]->load(),
             processor.engine.envelopeLevel.load() };
}

juce::Point<float> PunchPad::centre (const Puck& puck) const
{
    constexpr float ring = 11.0f; // the 20-unit ring and half its 2-unit line
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    // NaN stays NaN (and is drawn nowhere): only the comparisons limit it.
    const auto limit = [] (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
    return { limit (puck.x * w, ring, w - ring), limit ((1.0f - puck.y) * h, ring, h - ring) };
}

juce::Rectangle<int> PunchPad::refresh()
{
    const auto now = live();
    const auto before = std::exchange (shown, now);
    if (now.x != before.x || now.y != before.y)
        return getLocalBounds(); // the crosshair's two lines run across the whole pad
    if (now.level != before.level)
        return glowRows (before, now);
    return {};
}

// Only the level moved: the glow changes within the larger of its two discs.
// The repaint takes the pad's whole width in those rows, as the editor's
// partial repaints must (see QuorvelEditor::timerCallback): between the pad's
// edges the crosshair's line, the grid and the watermark's glyphs would cut
// any narrower clip in runs of partial coverage.
juce::Rectangle<int> PunchPad::glowRows (const Puck& from, const Puck& to) const
{
    const auto py = centre (to).y;
    const auto reach = std::max ({ std::abs (14.0f + 85.0f * from.level), std::abs (14.0f + 85.0f * to.level), 11.0f });
    if (! (std::isfinite (py) && std::isfinite (reach)))
        return getLocalBounds();
    // The disc, the 20-unit ring and the dot, with room for anti-aliasing.
    constexpr float bleed = 2.0f;
    const auto top = static_cast<int> (std::floor (py - reach - bleed));
    const auto bottom = static_cast<int> (std::ceil (py + reach + bleed));
    return getLocalBounds().getIntersection ({ 0, top, getWidth(), bottom - top });
}

PunchPad::~PunchPad()
{
    // Closing the editor while the pad is held must not leave touch stuck on.
    if (touching)
        release();
}

void PunchPad::gesture (bool begin)
{
    for (auto p : gestureOrder)
        if (auto* parameter = processor.parameters.getParameter (QuorvelProcessor::id (p)))
        {
            if (begin)
                parameter->beginChangeGesture();
            else
                parameter->endChangeGesture();
        }
}

void PunchPad::release()
{
    processor.set (QuorvelProcessor::touch, 0.0f);
    gesture (false);
}

void PunchPad::move (const juce::MouseEvent& e)
{
    const auto x = juce::jlimit (0.0f, 1.0f, e.position.x / static_cast<float> (getWidth()));
    processor.set (QuorvelProcessor::x, x);
    const auto y = juce::jlimit (0.0f, 1.0f, 1.0f - e.position.y / static_cast<float> (getHeight()));
    processor.set (QuorvelProcessor::y, y);
    shown = live();
    repaint();
}

void PunchPad::mouseDown (const juce::MouseEvent& e)
{
    // A second pointer pressed while the pad is held joins the running
    // gestures: beginning them again would leave a set that no release ends.
    if (! touching)
        gesture (true);
    touching = true;
    move (e);
    processor.set (QuorvelProcessor::touch, 1.0f);
}

void PunchPad::mouseDrag (const juce::MouseEvent& e)
{
    if (touching)
        move (e);
}

void PunchPad::mouseUp (const juce::MouseEvent&)
{
    // The last drag position stands; the position of the release is not used.
    if (touching)
        release();
    touching = false;
}

void PunchPad::paint (juce::Graphics& g)
{
    using namespace quorvel::palette;
    const int w = getWidth();
    const int h = getHeight();
    const auto wf = static_cast<float> (w);
    const auto hf = static_cast<float> (h);

    g.setColour (background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);

    // 6 x 6 grid: the five inner divisions, each a vertical then a horizontal line.
    g.setColour (edge);
    constexpr int fractions[][2] = { { 1, 6 }, { 1, 3 }, { 1, 2 }, { 4, 6 }, { 5, 6 } };
    for (const auto& f : fractions)
    {
        g.drawVerticalLine (w * f[0] / f[1], 0.0f, hf);
        g.drawHorizontalLine (h * f[0] / f[1], 0.0f, wf);
    }

    const auto level = shown.level;
    const auto at = centre (shown);
    const auto px = at.x, py = at.y;

    // Each small shape is filled with the clip narrowed to its own square: the
    // framework builds a shape's coverage over the whole clip, and the pixels
    // do not change as long as nothing of the shape is cut.
    const auto around = [&] (float radius, auto&& draw)
    {
        if (! (std::isfinite (radius) && std::isfinite (px) && std::isfinite (py)))
            return draw();
        const juce::Graphics::ScopedSaveState narrowed (g);
        const auto box = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre ({ px, py });
        if (g.reduceClipRegion (box.expanded (2.0f).getSmallestIntegerContainer()))
            draw();
    };

    const auto glow = 14.0f + 85.0f * level;
    around (std::abs (glow),
            [&]
            {
                g.setColour (orange.withAlpha (0.05f + 0.12f * level));
                g.fillEllipse (px - glow, py - glow, 2.0f * glow, 2.0f * glow);
            });

    g.setColour (orange.withAlpha (0.3f));
    g.drawLine (px, 0.0f, px, hf, 1.0f);
    g.drawLine (0.0f, py, wf, py, 1.0f);

    around (11.0f,
            [&]
            {
                g.setColour (cream);
                g.drawEllipse (px - 10.0f, py - 10.0f, 20.0f, 20.0f, 2.0f);
                g.setColour (red);
                g.fillEllipse (px - 4.0f, py - 4.0f, 8.0f, 8.0f);
            });

    g.setColour (cream.withAlpha (0.1f));
    g.setFont (quorvel::editorFont (54.0f, true));
    g.drawText ("HIT IT.", getLocalBounds(), juce::Justification::centred, true);

    g.setColour (sand);
    g.setFont (quorvel::editorFont (QuorvelEditor::captionHeight - 1.0f)); // legible at the smallest window
    g.drawText ("DARK  <  TONE  >  BRIGHT", 14, h - 28, w - 28, 20, juce::Justification::centred, true);
    g.drawText ("MORE WARP", 14, 9, w - 28, 18, juce::Justification::left, true);
}
