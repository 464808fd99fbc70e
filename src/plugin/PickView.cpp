// The pick view: lanes, lines and marks drawn from the pick history.
#include "PickView.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
using History = quorvel::PickHistory;
using namespace quorvel::palette;

constexpr float columnWidth = (PickView::plotRight - PickView::plotLeft) / static_cast<float> (History::columns);

// The view is repainted whole at every tick, so each pixel is filled once
// where it can be: the lanes lie on the view's own ground, and the areas are
// filled in opaque colours, each what its tint over that ground gives (an
// opaque fill is a plain copy, a tinted one a blend of every pixel).
// (Made when drawn: the palette belongs to another file's initialisation.)
juce::Colour tint (juce::Colour colour, float alpha)
{
    return background.overlaidWith (colour.withAlpha (alpha));
}

// The dB marks of each lane, and the seconds of the time axis.
constexpr int levelMarks[] = { 12, 0, -24, -48, -72 };
constexpr int riseMarks[] = { 0, 12, 24 };

void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> box, juce::Justification j,
    juce::Colour colour, float height = 12.0f)
{
    g.setColour (colour);
    g.setFont (quorvel::editorFont (height));
    g.drawText (s, box, j, true);
}

juce::String decibelText (float db)
{
    return juce::String (db, 1) + " DB";
}
} // namespace

PickView::PickView (QuorvelProcessor& p)
    : processor (p)
{
    setInterceptsMouseClicks (false, false);
}

float PickView::levelY (float db)
{
    const auto d = std::clamp (db, levelLowDb, levelHighDb);
    return levelBottom - (d - levelLowDb) / (levelHighDb - levelLowDb) * (levelBottom - levelTop);
}

float PickView::riseY (float db)
{
    const auto d = std::clamp (db, 0.0f, riseHighDb);
    return riseBottom - d / riseHighDb * (riseBottom - riseTop);
}

float PickView::columnX (int age)
{
    return plotRight - static_cast<float> (age + 1) * columnWidth;
}

bool PickView::refresh()
{
    const auto now = processor.pickHistory.completed();
    if (now == drawn) return false;
    drawn = now;
    return isVisible();
}

void PickView::paint (juce::Graphics& g)
{
    g.setColour (background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    drawAxes (g);
    if (processor.pickHistory.count() == 0)
    {
        text (g, "PLAY YOUR GUITAR: THE LAST FOUR SECONDS SHOW HERE",
            { plotLeft, levelTop, plotRight - plotLeft, levelBottom - levelTop }, juce::Justification::centred, sand,
            13.0f);
        return;
    }
    drawLevels (g);
    drawRises (g);
    drawEvents (g);
    drawLabels (g);
}

void PickView::drawAxes (juce::Graphics& g)
{
    // The dB marks and the seconds, as lines across the lanes.
    g.setColour (edge);
    for (const auto db : levelMarks)
        g.fillRect (plotLeft, levelY (static_cast<float> (db)) - 0.5f, plotRight - plotLeft, 1.0f);
    for (const auto db : riseMarks)
        g.fillRect (plotLeft, riseY (static_cast<float> (db)) - 0.5f, plotRight - plotLeft, 1.0f);
    for (int second = 1; second < 4; ++second)
    {
        const auto x = columnX (second * 80 - 1);
        g.fillRect (x - 0.5f, levelTop, 1.0f, levelBottom - levelTop);
        g.fillRect (x - 0.5f, riseTop, 1.0f, riseBottom - riseTop);
    }

    for (const auto db : levelMarks)
        text (g, juce::String (db), { 10.0f, levelY (static_cast<float> (db)) - 8.0f, plotLeft - 16.0f, 16.0f },
            juce::Justification::centredRight, sand);
    for (const auto db : riseMarks)
        text (g, juce::String (db), { 10.0f, riseY (static_cast<float> (db)) - 8.0f, plotLeft - 16.0f, 16.0f },
            juce::Justification::centredRight, sand);
    text (g, "INPUT LEVEL / DB", { plotLeft, 8.0f, 260.0f, 18.0f }, juce::Justification::centredLeft, cream);
    text (g, "DETECTOR RISE / DB", { plotLeft, 164.0f, 260.0f, 18.0f }, juce::Justification::centredLeft, cream);
    for (int second = 0; second <= 4; ++second)
    {
        const auto x = second == 0 ? plotRight : columnX (second * 80 - 1);
        const auto label = second == 0 ? juce::String ("NOW") : "-" + juce::String (second) + " S";
        // Centred under its line; "NOW" ends at the plot's right edge.
        text (g, label, { second == 0 ? x - 60.0f : x - 30.0f, riseBottom + 4.0f, 60.0f, 18.0f },
            second == 0 ? juce::Justification::centredRight : juce::Justification::centred, sand);
    }
}

namespace
{
// A line of steps that holds one value per column: points only where the
// value changes, so a setting that stood still costs two points.
template <typename Value> juce::Path steps (const History& h, Value&& yOf)
{
    juce::Path line;
    const auto n = h.count();
    auto y = yOf (h.column (n - 1));
    line.startNewSubPath (PickView::columnX (n - 1), y);
    for (int age = n - 2; age >= 0; --age)
        if (const auto next = yOf (h.column (age)); next != y)
        {
            const auto x = PickView::columnX (age);
            line.lineTo (x, y);
            line.lineTo (x, next);
            y = next;
        }
    line.lineTo (PickView::plotRight, y);
    return line;
}

// The area under a step outline of one value per column, down to `base`;
// a column that `counts` rejects stands at the base. Its outline crosses
// each row only where the values cross it, which keeps the fill cheap.
template <typename Height, typename Counts>
juce::Path area (const History& h, float base, Height&& yOf, Counts&& counts)
{
    juce::Path shape;
    const auto n = h.count();
    shape.startNewSubPath (PickView::columnX (n - 1), base);
    auto y = base;
    for (int age = n - 1; age >= 0; --age)
    {
        const auto& c = h.column (age);
        const auto next = counts (c) ? yOf (c) : base;
        if (next != y)
        {
            const auto x = PickView::columnX (age);
            shape.lineTo (x, y);
            shape.lineTo (x, next);
            y = next;
        }
    }
    shape.lineTo (PickView::plotRight, y);
    shape.lineTo (PickView::plotRight, base);
    shape.closeSubPath();
    return shape;
}
// The band between two step outlines of one value per column, the upper
// drawn forwards and the lower back: where the areas under both would lie
// on each other, the band fills only what the lower leaves.
template <typename Upper, typename Lower> juce::Path band (const History& h, Upper&& upperY, Lower&& lowerY)
{
    juce::Path shape;
    const auto n = h.count();
    shape.startNewSubPath (PickView::columnX (n - 1), upperY (h.column (n - 1)));
    for (int age = n - 1; age >= 0; --age)
    {
        const auto x = PickView::columnX (age);
        shape.lineTo (x, upperY (h.column (age)));
        shape.lineTo (x + columnWidth, upperY (h.column (age)));
    }
    for (int age = 0; age < n; ++age)
    {
        const auto x = PickView::columnX (age);
        shape.lineTo (x + columnWidth, lowerY (h.column (age)));
        shape.lineTo (x, lowerY (h.column (age)));
    }
    shape.closeSubPath();
    return shape;
}
} // namespace

void PickView::drawLevels (juce::Graphics& g)
{
    const auto& h = processor.pickHistory;
    // The peak as a faint area, the level the gate compares as a brighter one
    // in front of it, and the gate as the line that level must pass.
    const auto peak = [] (const History::Column& c) { return levelY (c.inputDb); };
    const auto level = [] (const History::Column& c) { return levelY (c.levelDb); };
    g.setColour (tint (sand, 0.22f));
    g.fillPath (band (h, peak, level));
    g.setColour (tint (orange, 0.38f));
    g.fillPath (area (h, levelBottom, level, [] (const History::Column&) { return true; }));
    g.setColour (red);
    g.strokePath (steps (h, [] (const History::Column& c) { return levelY (c.gateDb); }), juce::PathStrokeType (1.5f));
}

void PickView::drawRises (juce::Graphics& g)
{
    const auto& h = processor.pickHistory;
    // Bright where the gate was open, dim where the level stayed under it;
    // the rise needed as a line over them.
    const auto rise = [] (const History::Column& c) { return riseY (c.rise); };
    g.setColour (tint (sand, 0.45f));
    g.fillPath (area (h, riseBottom, rise, [] (const History::Column& c) { return c.levelDb <= c.gateDb; }));
    g.setColour (tint (orange, 0.85f));
    g.fillPath (area (h, riseBottom, rise, [] (const History::Column& c) { return c.levelDb > c.gateDb; }));
    g.setColour (red);
    g.strokePath (steps (h, [] (const History::Column& c) { return riseY (c.needed); }), juce::PathStrokeType (1.5f));
}

void PickView::drawEvents (juce::Graphics& g)
{
    const auto& h = processor.pickHistory;
    // A punch across both lanes (not the headings between them) with a dot
    // over it, a pick as a mark pointing down at the rise that found it.
    // Each is filled with the clip narrowed to its own strip: the framework
    // builds a shape's coverage across the whole clip, and the pixels are the
    // same as long as nothing of the shape is cut (the view is always
    // repainted whole).
    const auto inStrip = [&] (float x, auto&& draw)
    {
        const juce::Graphics::ScopedSaveState narrowed (g);
        if (g.reduceClipRegion (
                juce::Rectangle<float>::leftTopRightBottom (x - 7.0f, levelTop - 9.0f, x + 7.0f, riseBottom + 2.0f)
                    .getSmallestIntegerContainer()))
            draw();
    };
    for (int age = h.count() - 1; age >= 0; --age)
    {
        const auto& c = h.column (age);
        const auto x = columnX (age) + 0.5f * columnWidth;
        if (c.fires > 0)
            inStrip (x,
                [&]
                {
                    g.setColour (cream.withAlpha (0.8f));
                    g.fillRect (juce::Rectangle<float> (x - 0.75f, levelTop, 1.5f, levelBottom - levelTop));
                    g.fillRect (juce::Rectangle<float> (x - 0.75f, riseTop, 1.5f, riseBottom - riseTop));
                    g.fillEllipse (x - 3.5f, levelTop - 7.0f, 7.0f, 7.0f);
                });
        if (c.picks > 0)
        {
            // The guard after the pick: a rise over the line within it fires
            // nothing. Up to the newest column.
            const auto guard = std::min (c.guard * 0.001f / static_cast<float> (History::columnSeconds),
                                   static_cast<float> (age) + 0.5f)
                * columnWidth;
            const auto band = juce::Rectangle<float> (x, riseTop - 3.0f, guard, 2.0f);
            {
                const juce::Graphics::ScopedSaveState narrowed (g);
                if (g.reduceClipRegion (band.expanded (2.0f).getSmallestIntegerContainer()))
                {
                    g.setColour (sand.withAlpha (0.6f));
                    g.fillRect (band);
                }
            }
            inStrip (x,
                [&]
                {
                    juce::Path mark;
                    mark.addTriangle (x - 5.0f, riseTop + 1.0f, x + 5.0f, riseTop + 1.0f, x, riseTop + 9.0f);
                    g.setColour (orange);
                    g.fillPath (mark);
                });
        }
    }
}

void PickView::drawLabels (juce::Graphics& g)
{
    // The settings as they stand, at the right end of the lines they draw.
    const auto& newest = processor.pickHistory.column (0);
    text (g, "PICK GATE " + decibelText (newest.gateDb), { 300.0f, 8.0f, plotRight - 300.0f, 18.0f },
        juce::Justification::centredRight, red);
    text (g, "PICK SENSE NEEDS " + decibelText (newest.needed), { 300.0f, 164.0f, plotRight - 300.0f, 18.0f },
        juce::Justification::centredRight, red);

    // The key to the marks, between the rise lane's heading and its setting.
    constexpr float keyX = 196.0f, keyY = 164.0f;
    g.setColour (cream.withAlpha (0.8f));
    g.fillRect (keyX, keyY + 3.0f, 1.5f, 12.0f);
    text (g, "PUNCH", { keyX + 7.0f, keyY, 50.0f, 18.0f }, juce::Justification::centredLeft, cream);
    g.setColour (orange);
    juce::Path mark;
    mark.addTriangle (keyX + 66.0f, keyY + 5.0f, keyX + 76.0f, keyY + 5.0f, keyX + 71.0f, keyY + 13.0f);
    g.fillPath (mark);
    text (g, "PICK FOUND", { keyX + 81.0f, keyY, 90.0f, 18.0f }, juce::Justification::centredLeft, cream);
    g.setColour (sand.withAlpha (0.6f));
    g.fillRect (keyX + 176.0f, keyY + 8.0f, 10.0f, 2.0f);
    text (g, "GUARD", { keyX + 190.0f, keyY, 50.0f, 18.0f }, juce::Justification::centredLeft, cream);
}
