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
    // The two lanes' grounds, the dB marks and the seconds.
    g.setColour (panel);
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (plotLeft, levelTop, plotRight, levelBottom));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (plotLeft, riseTop, plotRight, riseBottom));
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

void PickView::drawLevels (juce::Graphics& g)
{
    const auto& h = processor.pickHistory;
    const auto n = h.count();
    // The peak as a faint area, the level the gate compares as a line, the
    // gate as the line it must pass: each a run from the oldest column on.
    juce::Path peak, level, gate;
    peak.startNewSubPath (columnX (n - 1), levelBottom);
    for (int age = n - 1; age >= 0; --age)
    {
        const auto& c = h.column (age);
        const auto x0 = columnX (age), x1 = x0 + columnWidth;
        const auto py = levelY (c.inputDb);
        peak.lineTo (x0, py);
        peak.lineTo (x1, py);
        const auto ly = levelY (c.levelDb);
        const auto gy = levelY (c.gateDb);
        if (age == n - 1)
        {
            level.startNewSubPath (x0, ly);
            gate.startNewSubPath (x0, gy);
        }
        else
        {
            level.lineTo (x0, ly);
            gate.lineTo (x0, gy);
        }
        level.lineTo (x1, ly);
        gate.lineTo (x1, gy);
    }
    peak.lineTo (plotRight, levelBottom);
    peak.closeSubPath();
    g.setColour (sand.withAlpha (0.35f));
    g.fillPath (peak);
    g.setColour (orange);
    g.strokePath (level, juce::PathStrokeType (1.5f));
    g.setColour (red);
    g.strokePath (gate, juce::PathStrokeType (1.5f));
}

void PickView::drawRises (juce::Graphics& g)
{
    const auto& h = processor.pickHistory;
    const auto n = h.count();
    // A bar per column: bright where the gate was open, dim where the level
    // stayed under it; the rise needed as a line over them.
    juce::Path open, gated, needed;
    for (int age = n - 1; age >= 0; --age)
    {
        const auto& c = h.column (age);
        const auto x0 = columnX (age), x1 = x0 + columnWidth;
        if (c.rise > 0.0f)
            (c.levelDb > c.gateDb ? open : gated)
                .addRectangle (juce::Rectangle<float>::leftTopRightBottom (x0, riseY (c.rise), x1, riseBottom));
        const auto ny = riseY (c.needed);
        if (age == n - 1)
            needed.startNewSubPath (x0, ny);
        else
            needed.lineTo (x0, ny);
        needed.lineTo (x1, ny);
    }
    g.setColour (sand.withAlpha (0.45f));
    g.fillPath (gated);
    g.setColour (orange.withAlpha (0.85f));
    g.fillPath (open);
    g.setColour (red);
    g.strokePath (needed, juce::PathStrokeType (1.5f));
}

void PickView::drawEvents (juce::Graphics& g)
{
    const auto& h = processor.pickHistory;
    juce::Path punches, picks;
    for (int age = h.count() - 1; age >= 0; --age)
    {
        const auto& c = h.column (age);
        const auto x = columnX (age) + 0.5f * columnWidth;
        // A punch across both lanes (not the headings between them), a pick
        // as a mark pointing down at the rise that found it.
        if (c.fires > 0)
        {
            punches.addRectangle (x - 0.75f, levelTop, 1.5f, levelBottom - levelTop);
            punches.addRectangle (x - 0.75f, riseTop, 1.5f, riseBottom - riseTop);
            punches.addEllipse (x - 3.5f, levelTop - 7.0f, 7.0f, 7.0f);
        }
        if (c.picks > 0) picks.addTriangle (x - 5.0f, riseTop + 1.0f, x + 5.0f, riseTop + 1.0f, x, riseTop + 9.0f);
    }
    g.setColour (cream.withAlpha (0.8f));
    g.fillPath (punches);
    g.setColour (orange);
    g.fillPath (picks);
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
    constexpr float keyX = 214.0f, keyY = 164.0f;
    g.setColour (cream.withAlpha (0.8f));
    g.fillRect (keyX, keyY + 3.0f, 1.5f, 12.0f);
    text (g, "PUNCH", { keyX + 7.0f, keyY, 50.0f, 18.0f }, juce::Justification::centredLeft, cream);
    g.setColour (orange);
    juce::Path mark;
    mark.addTriangle (keyX + 66.0f, keyY + 5.0f, keyX + 76.0f, keyY + 5.0f, keyX + 71.0f, keyY + 13.0f);
    g.fillPath (mark);
    text (g, "PICK FOUND", { keyX + 81.0f, keyY, 90.0f, 18.0f }, juce::Justification::centredLeft, cream);
}
