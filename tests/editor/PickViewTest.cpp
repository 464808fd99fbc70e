// The pick view takes the pad's place from its tab, keeps the choice for the
// next editor, and draws the gate, the needed rise, the rises and the punches
// where the history puts them.
#include "EditorRig.h"

namespace quorvel::test
{
namespace
{

using namespace quorvel::palette;

// A left click as the framework delivers it, through the Component face.
void click (juce::Button& button)
{
    auto& c = static_cast<juce::Component&> (button);
    c.mouseDown (mouseEvent (c, { 10, 10 }, { 10, 10 }));
    c.mouseUp (mouseEvent (c, { 10, 10 }, { 10, 10 }));
}

TEST (PickView, TabsSwapItWithThePadAndTheNextEditorKeepsTheChoice)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_TRUE (e.pad.isVisible());
    EXPECT_FALSE (e.pickView.isVisible());
    EXPECT_TRUE (e.padTab.getToggleState());

    click (e.pickViewTab);
    EXPECT_TRUE (e.showsPickView());
    EXPECT_FALSE (e.pad.isVisible());
    EXPECT_TRUE (e.pickViewTab.getToggleState());
    EXPECT_FALSE (e.padTab.getToggleState());

    rig.editor.reset();
    rig.editor = std::make_unique<QuorvelEditor> (*rig.processor);
    EXPECT_TRUE (rig.editor->showsPickView()) << "a window opened again shows what it showed";
    click (rig.editor->padTab);
    EXPECT_TRUE (rig.editor->pad.isVisible());
    EXPECT_FALSE (rig.editor->pickView.isVisible());
}

TEST (PickView, OnlyTheFirstEditorStartsTheHistoryAfresh)
{
    EditorRig rig;
    auto& p = *rig.processor;
    quorvel::PickSlice s;
    s.seconds = 0.5f;
    p.pickRing.push (s);
    rig.editor->timerCallback();
    EXPECT_EQ (p.pickHistory.count(), 40);
    {
        QuorvelEditor second (p); // a second window on the same processor
        EXPECT_EQ (p.pickHistory.count(), 40);
    }
    p.pickRing.push (s); // sent while no editor is open
    rig.editor.reset();
    rig.editor = std::make_unique<QuorvelEditor> (p);
    rig.editor->timerCallback();
    EXPECT_EQ (p.pickHistory.count(), 0) << "what was left from before is gone";
}

// The view painted alone, at its design size, after slices through the ring.
juce::Image viewAfter (EditorRig& rig, const std::vector<quorvel::PickSlice>& slices)
{
    rig.editor->showPickView (true);
    for (const auto& s : slices)
        EXPECT_TRUE (rig.processor->pickRing.push (s));
    rig.editor->timerCallback();
    auto& view = rig.editor->pickView;
    juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    juce::Graphics g (image);
    view.paintEntireComponent (g, false);
    return image;
}

bool reddish (juce::Colour c)
{
    return c.getRed() > 180 && c.getGreen() < 120 && c.getBlue() < 80;
}

TEST (PickView, DrawsTheGateTheNeededRiseAndThePunchWhereTheyAct)
{
    EditorRig rig;
    // Two seconds of a quiet string under the gate, then a pick that passes
    // it with a rise of 18 dB, then a second and a half of ringing.
    std::vector<quorvel::PickSlice> slices;
    const auto add = [&] (int columns, float level, float rise, int fires)
    {
        for (int i = 0; i < columns; ++i)
        {
            quorvel::PickSlice s;
            s.seconds = static_cast<float> (quorvel::PickHistory::columnSeconds);
            s.inputPeak = 2.0f * level;
            s.level = level;
            s.gate = 0.01f; // -40 dB
            s.needed = 6.0f; // dB
            s.guard = 100.0f; // ms: eight columns
            s.rise = rise;
            s.fires = s.picks = i == 0 ? fires : 0;
            slices.push_back (s);
        }
    };
    add (160, 0.003f, 10.0f, 0); // a rise that the gate holds back (-50 dB)
    add (1, 0.3f, 18.0f, 1);
    add (3, 0.3f, 16.0f, 0); // rises past the gate
    add (117, 0.1f, 0.0f, 0);
    const auto image = viewAfter (rig, slices);

    // The punch at column age 120, a line in both lanes.
    const auto punchX
        = juce::roundToInt (PickView::columnX (120) + 0.5f * (PickView::columnX (119) - PickView::columnX (120)));
    const auto brightest = [&] (int y)
    {
        float b = 0.0f;
        for (int x = punchX - 1; x <= punchX + 1; ++x)
            b = std::max (b, image.getPixelAt (x, y).getBrightness());
        return b;
    };
    EXPECT_GT (brightest (100), 0.7f) << "the punch in the level lane";
    EXPECT_GT (brightest (240), 0.7f) << "and in the rise lane";
    EXPECT_LT (image.getPixelAt (punchX + 8, 230).getBrightness(), 0.3f) << "nothing beside it";

    // The gate at -40 dB and the needed 6 dB, red across the view.
    for (const int x : { 150, 300, 560 })
    {
        EXPECT_TRUE (reddish (image.getPixelAt (x, juce::roundToInt (PickView::levelY (-40.0f))))) << x;
        EXPECT_TRUE (reddish (image.getPixelAt (x, juce::roundToInt (PickView::riseY (6.0f))))) << x;
    }

    // The guard after the pick: eight columns, just over the rise lane.
    const auto guardRow = juce::roundToInt (PickView::riseTop - 2.5f);
    EXPECT_GT (image.getPixelAt (juce::roundToInt (PickView::columnX (116)), guardRow).getBrightness(), 0.4f);
    EXPECT_LT (image.getPixelAt (juce::roundToInt (PickView::columnX (108)), guardRow).getBrightness(), 0.1f);

    // The held-back rises are dim, those past the gate bright orange.
    const auto held
        = image.getPixelAt (juce::roundToInt (PickView::columnX (250)) + 1, juce::roundToInt (PickView::riseY (3.0f)));
    EXPECT_LT (held.getRed(), 160);
    EXPECT_GT (held.getRed(), 60);
    const auto fired = image.getPixelAt (
        static_cast<int> (PickView::columnX (118) + 0.85f), juce::roundToInt (PickView::riseY (14.0f)));
    EXPECT_GT (fired.getRed(), 200);
    EXPECT_LT (fired.getBlue(), 100);
}

TEST (PickView, SaysWhatItWillShowBeforeAnyAudio)
{
    EditorRig rig;
    const auto image = viewAfter (rig, {});
    // Text in the middle of the level lane, nothing in the rise lane.
    int lit = 0;
    for (int x = 60; x < 590; ++x)
        lit += image.getPixelAt (x, 95).getBrightness() > 0.4f ? 1 : 0;
    EXPECT_GT (lit, 0);
    for (int x = 60; x < 590; x += 3)
        EXPECT_LT (image.getPixelAt (x, juce::roundToInt (PickView::riseY (12.0f)) + 3).getBrightness(), 0.25f);
}

} // namespace
} // namespace quorvel::test
