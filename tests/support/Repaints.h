// What a component asks to have repainted, collected as a window collects it,
// and the repaint a window then makes: the component and its children painted
// only inside those areas. Used by the editor tests and the editor benchmark.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::test
{

// Installed as the component's cached image, which the framework tells of every
// invalidation of the component and, through it, of its children (in the
// component's coordinates). It keeps them and paints nothing itself.
class Invalidations : public juce::CachedComponentImage
{
public:
    // The component owns what it is given and is shown, since the framework
    // drops the invalidations of a hidden component.
    static Invalidations& of (juce::Component& component)
    {
        auto* watcher = new Invalidations (component);
        component.setCachedComponentImage (watcher);
        component.setVisible (true);
        watcher->areas.clear();
        return *watcher;
    }

    // Paints the invalidated areas into `image` as a window does (cleared, then
    // the component and its children clipped to them, at `density` pixels per
    // unit), and forgets them.
    void repaintInto (juce::Image& image, int density = 1)
    {
        if (areas.isEmpty())
            return;
        juce::RectangleList<int> pixels;
        for (const auto& r : areas)
            pixels.add (r * density);
        for (const auto& r : pixels)
            image.clear (r);
        juce::Graphics g (image);
        g.reduceClipRegion (pixels);
        g.addTransform (juce::AffineTransform::scale (static_cast<float> (density)));
        component.paintEntireComponent (g, true);
        areas.clear();
    }

    juce::RectangleList<int> areas;

private:
    explicit Invalidations (juce::Component& c) : component (c) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add (component.getLocalBounds());
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    juce::Component& component;
};

// The whole component and its children, painted into a new image at
// `density` pixels per unit.
inline juce::Image paintedWhole (juce::Component& component, int density = 1)
{
    juce::Image image (juce::Image::ARGB, component.getWidth() * density, component.getHeight() * density, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (density)));
    component.paintEntireComponent (g, true);
    return image;
}

} // namespace quorvel::test
