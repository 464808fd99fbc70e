// Every child keeps its design rectangle and carries the window's scale; the
// corner resizer is left alone; the window stays within its size limits.
#include "EditorRig.h"

#include <string>
#include <vector>

namespace quorvel::test
{
namespace
{

// One child of the editor with the rectangle it must keep. The pointer refers into the editor and
// owns nothing, so a list of these must not outlive its rig; the name only labels failures.
struct Placed
{
    std::string name;
    const juce::Component* child;
    juce::Rectangle<int> design;
    bool shown = true; // visible as the editor opens
};

// The design canvas, written out child by child.
std::vector<Placed> designLayout (const QuorvelEditor& e)
{
    // In canvas units of 1100 by 800, whatever the window's size. The pad and the pick view share
    // one rectangle, so only one of them is shown at the start. The tabs above them touch, 482 +
    // 80 = 562, and end flush with the pad's right edge, 562 + 94 = 42 + 614 = 656.
    std::vector<Placed> layout = {
        { "presetBox", &e.presetBox, { 550, 24, 258, 32 } },
        { "triggerBox", &e.triggerBox, { 824, 24, 252, 32 } },
        { "punchButton", &e.punchButton, { 550, 76, 165, 37 } },
        { "clearButton", &e.clearButton, { 900, 76, 176, 37 } },
        { "pad", &e.pad, { 42, 196, 614, 286 } },
        { "pick view", &e.pickView, { 42, 196, 614, 286 }, false },
        { "pad tab", &e.padTab, { 482, 164, 80, 26 } },
        { "pick view tab", &e.pickViewTab, { 562, 164, 94, 26 } },
        { "soundBox", &e.soundBox, { 832, 184, 226, 28 } },
        { "shapeBox", &e.shapeBox, { 832, 226, 226, 28 } },
        { "sourceBox", &e.sourceBox, { 832, 268, 226, 28 } },
        { "input", &e.controls[0].slider, { 855, 316, 203, 25 } },
        { "pick gate", &e.controls[1].slider, { 855, 351, 203, 25 } },
        { "pick sense", &e.controls[2].slider, { 855, 386, 203, 25 } },
        { "guard", &e.controls[3].slider, { 855, 421, 203, 25 } },
        { "hit memory", &e.controls[4].slider, { 855, 456, 203, 25 } },
        { "attack", &e.controls[5].slider, { 39, 583, 112, 125 } },
        { "hold", &e.controls[6].slider, { 169, 583, 112, 125 } },
        { "decay", &e.controls[7].slider, { 299, 583, 112, 125 } },
        { "resonance", &e.controls[8].slider, { 429, 583, 112, 125 } },
        { "sweep", &e.controls[9].slider, { 559, 583, 112, 125 } },
        { "drive", &e.controls[10].slider, { 689, 583, 112, 125 } },
        { "mix", &e.controls[11].slider, { 819, 583, 112, 125 } },
        { "output", &e.controls[12].slider, { 949, 583, 112, 125 } },
        { "repeatButton", &e.repeatButton, { 42, 542, 208, 28 } },
        { "rateBox", &e.rateBox, { 266, 542, 174, 28 } },
        { "tempoSlider", &e.tempoSlider, { 500, 542, 132, 28 } },
        { "detectorBox", &e.detectorBox, { 846, 542, 212, 28 } },
        { "learn x", &e.learnButtons[0], { 24, 751, 150, 27 } },
        { "learn y", &e.learnButtons[1], { 180, 751, 150, 27 } },
        { "learn touch", &e.learnButtons[2], { 336, 751, 150, 27 } },
        { "learn panic", &e.learnButtons[3], { 492, 751, 150, 27 } },
    };
    return layout;
}

// Finds the resizer by its type among the children. Returns null if there is none, so callers must
// check; a second one is reported as a failure, but the search goes on and returns the last.
const juce::ResizableCornerComponent* cornerOf (const QuorvelEditor& e)
{
    const juce::ResizableCornerComponent* corner = nullptr;
    for (auto* child : e.getChildren())
        if (auto* c = dynamic_cast<const juce::ResizableCornerComponent*> (child))
        {
            EXPECT_EQ (corner, nullptr) << "more than one corner resizer";
            corner = c;
        }
    return corner;
}

// The scales are the window's size over the canvas, worked out by hand: 1540 / 1100 = 1.4 and 640
// / 800 = 0.8.
struct Size
{
    int width, height;
    float scaleX, scaleY;
};

// GoogleTest finds this by its name and argument type, so it has to stay in the same namespace as
// Size. Failures then show the size in readable form.
void PrintTo (const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }

class LayoutAtSize : public ::testing::TestWithParam<Size>
{
};

TEST_P (LayoutAtSize, ChildrenKeepDesignBoundsAndCarryTheWindowScale)
{
    const auto size = GetParam();
    EditorRig rig;
    auto& editor = *rig.editor;
    // Checked before the resize, as the editor's opening size can no longer be seen after it.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1100, 800)) << "initial size";

    editor.setSize (size.width, size.height);
    // These two end the test early, since every expectation below is worked out from the requested
    // size.
    ASSERT_EQ (editor.getWidth(), size.width);
    ASSERT_EQ (editor.getHeight(), size.height);

    const auto expected = juce::AffineTransform::scale (size.scaleX, size.scaleY);
    for (const auto& p : designLayout (editor))
    {
        EXPECT_EQ (p.child->getParentComponent(), &editor) << p.name;
        EXPECT_EQ (p.child->isVisible(), p.shown) << p.name;
        // getBounds leaves the transform out, so the design rectangle must come back unchanged at
        // every window size; the scaling shows only in the transform.
        EXPECT_EQ (p.child->getBounds(), p.design) << p.name;
        EXPECT_EQ (p.child->getTransform(), expected) << p.name;
        // Where the child really lands in the window.
        const auto shown = editor.getLocalArea (p.child, p.child->getLocalBounds().toFloat());
        // getLocalArea does apply the transform. In a window 1540 wide the preset box starts at
        // 550 * 1.4 = 770 and is 258 * 1.4 = 361.2 wide, which is why these are floats with a
        // small tolerance.
        EXPECT_NEAR (shown.getX(), p.design.getX() * size.scaleX, 1e-3) << p.name;
        EXPECT_NEAR (shown.getWidth(), p.design.getWidth() * size.scaleX, 1e-3) << p.name;
        EXPECT_NEAR (shown.getBottom(), p.design.getBottom() * size.scaleY, 1e-3) << p.name;
    }

    // Every other child (the tooltip window too) is scaled; only the corner is not.
    const auto* corner = cornerOf (editor);
    ASSERT_NE (corner, nullptr);
    EXPECT_TRUE (corner->getTransform().isIdentity());
    // The corner is placed in window pixels, 18 by 18 and flush with the bottom right: at 880 by
    // 640 it starts at 862, 622.
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (size.width - 18, size.height - 18, 18, 18));
    for (auto* child : editor.getChildren())
        if (child != corner)
            EXPECT_EQ (child->getTransform(), expected) << child->getName();
}

// The 1540 by 800 case stretches the width alone, so mixing up the two scales would fail there.
// The names may hold only letters, digits and underscores, hence forms like w880h640.
INSTANTIATE_TEST_SUITE_P (Sizes, LayoutAtSize,
                          ::testing::Values (Size { 1100, 800, 1.0f, 1.0f }, Size { 880, 640, 0.8f, 0.8f },
                                             Size { 1540, 800, 1.4f, 1.0f }, Size { 1540, 1120, 1.4f, 1.4f }),
                          [] (const auto& info)
                          { return "w" + std::to_string (info.param.width) + "h" + std::to_string (info.param.height); });

struct Clamp
{
    juce::Rectangle<int> asked, given;
};

// Each side is clamped by itself, the width to 880..1540 and the height to 640..1120, without
// keeping the proportions. The third row lies inside and passes unchanged; the last is one pixel
// outside on both sides.
const Clamp clamps[] = {
    { { 0, 0, 2000, 300 }, { 0, 0, 1540, 640 } },
    { { 0, 0, 500, 1500 }, { 0, 0, 880, 1120 } },
    { { 0, 0, 1000, 700 }, { 0, 0, 1000, 700 } },
    { { 0, 0, 879, 1121 }, { 0, 0, 880, 1120 } },
};

TEST (Layout, HostSizesOutsideTheLimitsAreClamped)
{
    EditorRig rig;
    for (const auto& c : clamps)
    {
        // This goes through the editor's size limits, as a host's request does. The pad's scale
        // must then follow the size given, not the one asked for.
        rig.editor->setBoundsConstrained (c.asked);
        EXPECT_EQ (rig.editor->getBounds(), c.given) << "asked " << c.asked.toString();
        EXPECT_EQ (rig.editor->pad.getTransform(),
                   juce::AffineTransform::scale (c.given.getWidth() / 1100.0f, c.given.getHeight() / 800.0f));
    }
}

TEST (Layout, DraggingTheCornerIsClampedToTheLimits)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    // Driven through its Component face, as the framework delivers the mouse.
    auto* corner = const_cast<juce::Component*> (static_cast<const juce::Component*> (cornerOf (editor)));
    ASSERT_NE (corner, nullptr);

    // The middle of the 18 by 18 corner. Only the distance from here to the drag's end changes the
    // size.
    const juce::Point<float> start { 9.0f, 9.0f };
    struct Drag
    {
        float dx, dy;
        int width, height;
    };
    // From 1100 by 800, the first drag asks for 2000 by 1700 and the second for 400 by 200, so
    // both are clamped; the third gives 1200 by 750 untouched.
    for (const auto& d : { Drag { 900, 900, 1540, 1120 }, Drag { -700, -600, 880, 640 }, Drag { 100, -50, 1200, 750 } })
    {
        // Puts the size back before each drag, since the distances are counted from 1100 by 800.
        editor.setSize (1100, 800);
        // The press has to come first: the resizer notes the starting bounds there and measures
        // the drag against them.
        corner->mouseDown (mouseEvent (*corner, start, start));
        corner->mouseDrag (mouseEvent (*corner, start + juce::Point<float> (d.dx, d.dy), start));
        EXPECT_EQ (editor.getWidth(), d.width) << d.dx << ", " << d.dy;
        EXPECT_EQ (editor.getHeight(), d.height) << d.dx << ", " << d.dy;
    }
}

} // namespace
} // namespace quorvel::test
