/*
 * Grows a repaint area rightwards over the visible children it touches, then repaints it together
 * with the parent's last column in the same rows.
 */
#include "ClipEdges.h"

namespace quorvel
{

juce::Rectangle<int> reachingRight (const juce::Component& parent, juce::Rectangle<int> area)
{
    // Growing can bring the area onto a child already passed over, so passes repeat until one
    // changes nothing.
    for (auto grown = true; grown;)
    {
        grown = false;
        for (auto* child : parent.getChildren())
            if (const auto bounds = child->getBoundsInParent();
                child->isVisible() && bounds.intersects (area) && bounds.getRight() > area.getRight())
            {
                area.setRight (bounds.getRight());
                grown = true;
            }
    }
    return area;
}

void repaintWhole (juce::Component& parent, juce::Rectangle<int> area)
{
    area = reachingRight (parent, area);
    parent.repaint (area);
    parent.repaint (parent.getWidth() - 1, area.getY(), 1, area.getHeight());
}

} // namespace quorvel
