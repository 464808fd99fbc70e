// Cost of the editor's painting into a software image, at the design size
// and at the largest window size: one full repaint (the editor's own painting
// plus every child), and one 30 Hz tick while audio plays (the tick, then the
// repaint of what it invalidated, as a window makes it).
//
// Prints milliseconds per paint or tick. At 30 Hz, 4 ms per paint is 12 % of a
// core. The window shows a running envelope, a captured hit and four seconds
// of guitar in the pick history, so every read-out is drawn; the pick-view
// cases show the pick view in the pad's place, which scrolls at every tick.
#include "PluginEditor.h"
#include "Repaints.h"

#include "BinaryData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{

// What the audio thread sends through the pick ring over one 30 Hz tick of
// the guitar of play() below: seven slices of about 4.8 ms.
void sendSlices (QuorvelProcessor& p, int n)
{
    const auto sincePick = std::fmod (static_cast<float> (n), 7.5f);
    for (int i = 0; i < 7; ++i)
    {
        quorvel::PickSlice s;
        s.seconds = 1.0f / 30.0f / 7.0f;
        const auto t = sincePick + static_cast<float> (i) / 7.0f;
        s.inputPeak = 0.7f * std::exp (-0.35f * t) + 0.01f * static_cast<float> ((n + i) % 3);
        s.outputPeak = 0.8f * s.inputPeak;
        s.level = 0.5f * s.inputPeak;
        s.gate = 0.006f;
        s.rise = t < 0.3f ? 18.0f : 2.0f * static_cast<float> ((n * 7 + i) % 3);
        s.needed = 5.5f;
        s.picks = s.fires = sincePick < 1.0f && i == 0 ? 1 : 0;
        p.pickRing.push (s);
    }
}

struct Window
{
    Window (int width, int height, bool pickView = false) : image (juce::Image::ARGB, width, height, true)
    {
        editor->setSize (width, height);
        editor->showPickView (pickView);
        processor->engine.envelopeLevel = 0.6f;
        processor->engine.bodyReady = true;
        processor->engine.capturedMs = 119.9f;
        processor->inputMeter = 0.8f;
        for (int n = 0; n < 130; ++n) // more than the four seconds shown
        {
            sendSlices (*processor, n);
            editor->timerCallback(); // the window shows what the next tick reads
        }
    }

    std::unique_ptr<QuorvelProcessor> processor = std::make_unique<QuorvelProcessor>();
    std::unique_ptr<QuorvelEditor> editor = std::make_unique<QuorvelEditor> (*processor);
    juce::Image image;
};

// The whole window, children included, as the framework repaints it.
void fullRepaint (benchmark::State& state)
{
    Window w (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    for (auto _ : state)
    {
        juce::Graphics g (w.image);
        w.editor->paintEntireComponent (g, true);
    }
}

// What the audio thread publishes at tick n of a guitar played in eighth
// notes at 120 BPM: a pick every 7.5 ticks fires the envelope (counted) and
// is captured for four ticks, the envelope decays over the next ticks, the
// input meter follows the strings.
void play (QuorvelProcessor& p, int n)
{
    const auto sincePick = std::fmod (static_cast<float> (n), 7.5f);
    auto& engine = p.engine;
    if (sincePick < 1.0f)
    {
        engine.punchCount = engine.punchCount.load() + 1;
        engine.capturing = true;
    }
    if (sincePick >= 4.0f && engine.capturing.load())
    {
        engine.capturing = false;
        engine.bodyReady = true;
        engine.capturedMs = 90.0f + static_cast<float> (n % 5) * 7.3f;
    }
    engine.envelopeLevel = std::pow (std::max (0.0f, 1.0f - sincePick / 7.0f), 3.0f);
    p.inputMeter = 0.7f * std::exp (-0.35f * sincePick) + 0.02f * static_cast<float> (n % 3);
}

// One tick while audio plays, and the repaint of what it invalidated; with
// the pad, or with the pick view in its place (range 2).
void playingTick (benchmark::State& state)
{
    Window w (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)), state.range (2) != 0);
    auto& invalidated = quorvel::test::Invalidations::of (*w.editor);
    w.image = quorvel::test::paintedWhole (*w.editor);
    int n = 0;
    for (auto _ : state)
    {
        sendSlices (*w.processor, n);
        play (*w.processor, n++);
        w.editor->timerCallback();
        invalidated.repaintInto (w.image);
    }
}

// The pick view's own painting of four full seconds, at the window's scale.
void pickViewPaint (benchmark::State& state)
{
    Window w (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)), true);
    auto& view = w.editor->pickView;
    const auto scale = juce::AffineTransform::scale (static_cast<float> (state.range (0)) / 1100.0f,
                                                     static_cast<float> (state.range (1)) / 800.0f);
    juce::Image image (juce::Image::ARGB, static_cast<int> (state.range (0)), static_cast<int> (state.range (1)), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (scale);
        view.paint (g);
    }
}

// The same ticks, each followed by a full repaint: what a tick costs when it
// invalidates the whole window.
void playingTickFullRepaint (benchmark::State& state)
{
    Window w (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    int n = 0;
    for (auto _ : state)
    {
        play (*w.processor, n++);
        w.editor->timerCallback();
        juce::Graphics g (w.image);
        w.editor->paintEntireComponent (g, true);
    }
}

// The editor's own painting alone (background, logo, panels, texts, meters,
// envelope preview), to tell it apart from the children.
void editorPaintOnly (benchmark::State& state)
{
    Window w (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    for (auto _ : state)
    {
        juce::Graphics g (w.image);
        w.editor->paint (g);
    }
}

// What every paint would spend if the logo were resampled from the full
// 2172 x 724 picture each time instead of kept at window size by the editor.
void logoResampledEachPaint (benchmark::State& state)
{
    Window w (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    const auto logo = juce::ImageCache::getFromMemory (BinaryData::theQuorvelLogo_png, BinaryData::theQuorvelLogo_pngSize);
    const auto scale = juce::AffineTransform::scale (static_cast<float> (state.range (0)) / 1100.0f,
                                                     static_cast<float> (state.range (1)) / 800.0f);
    for (auto _ : state)
    {
        juce::Graphics g (w.image);
        g.addTransform (scale);
        g.drawImage (logo, { 20.0f, -5.0f, 495.0f, 164.0f }, juce::RectanglePlacement::centred, false);
    }
}

} // namespace

BENCHMARK (fullRepaint)->Args ({ 1100, 800 })->Args ({ 1540, 1120 })->Unit (benchmark::kMillisecond);
BENCHMARK (playingTick)
    ->Args ({ 1100, 800, 0 })
    ->Args ({ 1540, 1120, 0 })
    ->Args ({ 1100, 800, 1 })
    ->Args ({ 1540, 1120, 1 })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (pickViewPaint)->Args ({ 1100, 800 })->Args ({ 1540, 1120 })->Unit (benchmark::kMillisecond);
BENCHMARK (playingTickFullRepaint)->Args ({ 1100, 800 })->Args ({ 1540, 1120 })->Unit (benchmark::kMillisecond);
BENCHMARK (editorPaintOnly)->Args ({ 1100, 800 })->Args ({ 1540, 1120 })->Unit (benchmark::kMillisecond);
BENCHMARK (logoResampledEachPaint)->Args ({ 1100, 800 })->Args ({ 1540, 1120 })->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
