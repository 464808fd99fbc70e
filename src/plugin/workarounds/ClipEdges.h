// The framework's software renderer (JUCE 7.0.5; 8 as of this writing) gives
// a repaint of part of the window the pixels of a full one only where the
// edges of the clip do not lead it astray. It builds a filled shape's coverage
// over the clip's bounding box, setting any edge beyond the box's right side
// just inside it, so that last column would get a step less coverage; and it
// blends the first pixel of a run of partial coverage with its own rounding,
// so the clip's left edge must not cut such a run (the anti-aliased rows of a
// shape, a thin line, a glyph). The editor's partial repaints keep to two
// rules for that, here:
// - an area to repaint starts where only flat ground or a panel's inside lies
//   in its rows and runs on past the right edge of every child it touches
//   (reachingRight), and the window's last column in the same rows, where only
//   the ground lies, takes the box to the window's right edge in every row
//   the area has (repaintWhole);
// - drawing with the clip narrowed to a read-out's own area (within) is only
//   for texts, whose glyphs the framework draws from their own coverage
//   whatever the clip, and for shapes no child overlaps, inside read-outs
//   that the timer repaints.
//
// Retire it when the renderer's edge table clips at the clip's right edge
// without the step and blends a run's first pixel the same whatever the clip:
// the editor tests that compare a partial repaint with a full one show it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel
{

// `area` of `parent` widened to the right until it reaches past the right
// edge of every visible child it touches.
juce::Rectangle<int> reachingRight (const juce::Component& parent, juce::Rectangle<int> area);

// Repaints `area` of `parent` as the rules above ask: reaching right, and the
// parent's last column in the same rows.
void repaintWhole (juce::Component& parent, juce::Rectangle<int> area);

// Draws with the clip narrowed to a design area that holds everything the
// drawing touches. The framework builds a filled shape's coverage over the
// whole clip's bounding box, rows of the whole window for a meter's track;
// narrowed, it covers the area alone, and a repaint that misses the area
// skips it at once.
template <typename Draw>
void within (juce::Graphics& g, juce::Rectangle<float> area, Draw&& draw)
{
    const juce::Graphics::ScopedSaveState narrowed (g);
    if (g.reduceClipRegion (area.expanded (2.0f).getSmallestIntegerContainer()))
        draw();
}

} // namespace quorvel
