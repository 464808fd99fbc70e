// The pad writes x, y and then touch inside gestures, clamps to its edges,
// and always releases the touch it set.
#include "EditorRig.h"

#include <optional>
#include <vector>

namespace quorvel::test
{
namespace
{

// Everything the pad does to x, y and touch, in order: value writes (plain
// values) and gesture begins and ends.
struct Step
{
    // The enumerators number from 0 in this order, and operator<< uses them as an index into its
    // name table, so both lists must change together.
    enum Kind { write, begin, end } kind;
    P::Parameter parameter;
    // Begin and end steps leave this at 0, so comparing them depends on kind and parameter alone.
    float value = 0.0f;

    // Floats are compared exactly, without tolerance. Expected positions must therefore survive
    // the trip through the normalised range unchanged, as 0, 0.25, 0.5, 0.75 and 1 do here.
    bool operator== (const Step& o) const
    {
        return kind == o.kind && parameter == o.parameter && value == o.value;
    }
};

std::ostream& operator<< (std::ostream& os, const Step& s)
{
    static const char* kinds[] = { "write", "begin", "end" };
    return os << kinds[s.kind] << ' ' << P::id (s.parameter) << ' ' << s.value;
}

// Listens to the three pad parameters and logs their callbacks in arrival order. It holds a
// reference to the processor and unregisters in its destructor, so it must die first: the tests
// declare it after the rig, and locals are destroyed in reverse order.
class Recorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit Recorder (QuorvelProcessor& p) : processor (p)
    {
        for (auto parameter : watched)
            processor.ranged[parameter]->addListener (this);
    }
    ~Recorder() override
    {
        for (auto parameter : watched)
            processor.ranged[parameter]->removeListener (this);
    }

    std::vector<Step> steps;

private:
    // Callbacks carry only the host-facing parameter index, so it is matched against the watched
    // parameters. An unknown index fails the test but still returns a value, because the callback
    // has to go on.
    P::Parameter which (int index) const
    {
        for (auto parameter : watched)
            if (processor.ranged[parameter]->getParameterIndex() == index)
                return parameter;
        ADD_FAILURE() << "unexpected parameter " << index;
        return P::x;
    }
    void parameterValueChanged (int index, float normalised) override
    {
        const auto p = which (index);
        // The callback delivers a 0 to 1 value; converting it back lets the expected steps be
        // written in plain parameter units.
        steps.push_back ({ Step::write, p, processor.ranged[p]->convertFrom0to1 (normalised) });
    }
    void parameterGestureChanged (int index, bool starting) override
    {
        steps.push_back ({ starting ? Step::begin : Step::end, which (index) });
    }

    static constexpr P::Parameter watched[] = { P::x, P::y, P::touch };
    QuorvelProcessor& processor;
};

// All three gestures open before the first write, and touch is written last, so both axes already
// hold the pressed position when touch becomes 1.
std::vector<Step> pressSteps (float x, float y)
{
    return { { Step::begin, P::x }, { Step::begin, P::y }, { Step::begin, P::touch },
             { Step::write, P::x, x }, { Step::write, P::y, y }, { Step::write, P::touch, 1.0f } };
}
// Touch drops to 0 while its gesture is still open; only then do the three gestures end, in the
// order they began. The axes are not written again.
std::vector<Step> releaseSteps()
{
    return { { Step::write, P::touch, 0.0f }, { Step::end, P::x }, { Step::end, P::y }, { Step::end, P::touch } };
}

struct Gesture
{
    const char* name;
    juce::Point<float> press;
    float pressX, pressY;
    // When this is empty, the test skips the drag and never reads dragX and dragY.
    std::optional<juce::Point<float>> drag; // then dragged here
    float dragX, dragY;
};

// The pad is 614 x 286 units; the top edge is y = 1, the left edge x = 0.
const Gesture gestures[] = {
    { "top left", { 0, 0 }, 0, 1, {}, 0, 0 },
    { "top right", { 614, 0 }, 1, 1, {}, 0, 0 },
    { "bottom left", { 0, 286 }, 0, 0, {}, 0, 0 },
    { "bottom right", { 614, 286 }, 1, 0, {}, 0, 0 },
    { "centre", { 307, 143 }, 0.5f, 0.5f, {}, 0, 0 },
    { "beyond bottom right", { 307, 143 }, 0.5f, 0.5f, juce::Point<float> { 900, 400 }, 1, 0 },
    { "beyond top left", { 153.5f, 214.5f }, 0.25f, 0.25f, juce::Point<float> { -80, -30 }, 0, 1 },
    { "beyond left, inside vertically", { 614, 286 }, 1, 0, juce::Point<float> { -1, 71.5f }, 0, 0.75f },
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo (const Gesture& g, std::ostream* os) { *os << g.name; }

class PadGesture : public ::testing::TestWithParam<Gesture>
{
};

TEST_P (PadGesture, WritesAxesThenTouchAndReleasesOnMouseUp)
{
    const auto& g = GetParam();
    EditorRig rig;
    auto& pad = rig.editor->pad;
    Recorder recorder (*rig.processor);

    auto expected = pressSteps (g.pressX, g.pressY);
    pad.mouseDown (mouseEvent (pad, g.press, g.press));
    EXPECT_EQ (rig.raw (P::touch), 1.0f);
    auto last = g.press;
    if (g.drag)
    {
        // A drag adds only the two axis writes: touch is already 1 and the gestures are open. A
        // drag to (900, 400) is expected to give x = 1, y = 0.
        pad.mouseDrag (mouseEvent (pad, *g.drag, g.press));
        expected.push_back ({ Step::write, P::x, g.dragX });
        expected.push_back ({ Step::write, P::y, g.dragY });
        last = *g.drag;
    }
    // The release position is ignored: the last drag position stands.
    pad.mouseUp (mouseEvent (pad, last + juce::Point<float> (40, 40), g.press));
    for (const auto& s : releaseSteps())
        expected.push_back (s);

    EXPECT_EQ (recorder.steps, expected);
    EXPECT_EQ (rig.raw (P::x), g.drag ? g.dragX : g.pressX);
    EXPECT_EQ (rig.raw (P::y), g.drag ? g.dragY : g.pressY);
    EXPECT_EQ (rig.raw (P::touch), 0.0f);
}

// Test names may hold only letters, digits and underscores, so each space and comma becomes an
// underscore: "beyond left, inside vertically" turns into "beyond_left__inside_vertically". Names
// must stay unique after this.
INSTANTIATE_TEST_SUITE_P (Positions, PadGesture, ::testing::ValuesIn (gestures),
                          [] (const auto& info)
                          { return juce::String (info.param.name).replaceCharacters (" ,", "__").toStdString(); });

TEST (Pad, PressAtAnyWindowSizeUsesPadUnits)
{
    // The pad's own size never changes; the window's scale lives in its transform.
    EditorRig rig;
    // This is 80 % of 1100 x 800, yet (307, 143) must still mean the centre.
    rig.editor->setSize (880, 640);
    auto& pad = rig.editor->pad;
    pad.mouseDown (mouseEvent (pad, { 307, 143 }, { 307, 143 }));
    EXPECT_EQ (rig.raw (P::x), 0.5f);
    EXPECT_EQ (rig.raw (P::y), 0.5f);
    pad.mouseUp (mouseEvent (pad, { 307, 143 }, { 307, 143 }));
}

TEST (Pad, MouseUpAndDragWithoutAPressWriteNothing)
{
    EditorRig rig;
    auto& pad = rig.editor->pad;
    Recorder recorder (*rig.processor);
    pad.mouseDrag (mouseEvent (pad, { 10, 10 }, { 0, 0 }));
    pad.mouseUp (mouseEvent (pad, { 10, 10 }, { 0, 0 }));
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty vector.
    EXPECT_TRUE (recorder.steps.empty()) << recorder.steps.front();

    // A second mouse-up after a complete press is just as silent.
    pad.mouseDown (mouseEvent (pad, { 10, 10 }, { 10, 10 }));
    pad.mouseUp (mouseEvent (pad, { 10, 10 }, { 10, 10 }));
    const auto afterPress = recorder.steps.size();
    pad.mouseUp (mouseEvent (pad, { 10, 10 }, { 10, 10 }));
    EXPECT_EQ (recorder.steps.size(), afterPress);
}

TEST (Pad, ClosingTheEditorWhileHeldReleasesTouchAndEndsTheGestures)
{
    EditorRig rig;
    Recorder recorder (*rig.processor);
    auto& pad = rig.editor->pad;
    pad.mouseDown (mouseEvent (pad, { 614, 0 }, { 614, 0 }));
    ASSERT_EQ (rig.raw (P::touch), 1.0f);

    // The pad dies with the editor, so the reference above dangles from here on. The processor and
    // the recorder live on and see the closing steps.
    rig.editor.reset();

    auto expected = pressSteps (1, 1);
    for (const auto& s : releaseSteps())
        expected.push_back (s);
    EXPECT_EQ (recorder.steps, expected);
    EXPECT_EQ (rig.raw (P::touch), 0.0f);
}

TEST (Pad, ASecondPressWhileHeldKeepsTheGesturesBalanced)
{
    EditorRig rig;
    Recorder recorder (*rig.processor);
    auto& pad = rig.editor->pad;
    pad.mouseDown (mouseEvent (pad, { 0, 0 }, { 0, 0 }));
    // No mouse-up came in between, so this press may only rewrite the three values; a second begin
    // would leave a gesture unmatched. The first mouse-up then closes everything and the next one
    // adds nothing.
    pad.mouseDown (mouseEvent (pad, { 614, 286 }, { 614, 286 }));
    pad.mouseUp (mouseEvent (pad, { 614, 286 }, { 614, 286 }));
    pad.mouseUp (mouseEvent (pad, { 0, 0 }, { 0, 0 }));

    auto expected = pressSteps (0, 1);
    for (const Step& s : { Step { Step::write, P::x, 1 }, Step { Step::write, P::y, 0 }, Step { Step::write, P::touch, 1 } })
        expected.push_back (s);
    for (const auto& s : releaseSteps())
        expected.push_back (s);
    EXPECT_EQ (recorder.steps, expected);
}

TEST (Pad, ClosingTheEditorAfterAReleaseWritesNothingMore)
{
    EditorRig rig;
    Recorder recorder (*rig.processor);
    auto& pad = rig.editor->pad;
    pad.mouseDown (mouseEvent (pad, { 1, 1 }, { 1, 1 }));
    pad.mouseUp (mouseEvent (pad, { 1, 1 }, { 1, 1 }));
    // Compared by count, since the editor's destruction must not release a touch that mouse-up has
    // already released.
    const auto steps = recorder.steps.size();
    rig.editor.reset();
    EXPECT_EQ (recorder.steps.size(), steps);
}

// At an edge or a corner the puck is drawn as far in as its ring needs, so
// it is never cut by the pad's bounds: the red dot at its centre and the
// cream ring on all four sides.
TEST (Pad, PuckIsWholeAtEveryEdge)
{
    struct Edge
    {
        float x, y;
    };
    for (const auto& e : { Edge { 0, 1 }, Edge { 1, 1 }, Edge { 0, 0 }, Edge { 1, 0 }, Edge { 0.5f, 1 }, Edge { 1, 0.5f } })
    {
        EditorRig rig;
        rig.processor->set (P::x, e.x);
        rig.processor->set (P::y, e.y);
        auto& pad = rig.editor->pad;
        pad.refresh();
        juce::Image image (juce::Image::ARGB, pad.getWidth(), pad.getHeight(), true);
        {
            // The inner scope ends the graphics context before any pixel is read.
            juce::Graphics g (image);
            pad.paint (g);
        }
        // The limits leave 11 pixels before the centre and 11 after it. At width 614, x = 1 gives
        // 614, clamped to 602, and the ring sample 10 pixels further right reads column 612, still
        // inside the image.
        const auto cx = juce::jlimit (11, pad.getWidth() - 12, static_cast<int> (e.x * pad.getWidth()));
        // The y axis is flipped, as y = 1 is the top: it gives row 0, clamped to 11.
        const auto cy = juce::jlimit (11, pad.getHeight() - 12, static_cast<int> ((1.0f - e.y) * pad.getHeight()));
        const auto dot = image.getPixelAt (cx, cy);
        EXPECT_TRUE (dot.getRed() > 200 && dot.getGreen() < 120) << e.x << ", " << e.y << ": " << dot.toDisplayString (true);
        for (const auto& side : { juce::Point<int> { 10, 0 }, { -10, 0 }, { 0, 10 }, { 0, -10 } })
            EXPECT_GT (image.getPixelAt (cx + side.x, cy + side.y).getBrightness(), 0.6f)
                << e.x << ", " << e.y << " ring at " << side.x << ", " << side.y;
    }
}

} // namespace
} // namespace quorvel::test
