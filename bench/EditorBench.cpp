// Cost of one full repaint of the editor (the 30 Hz timer repaints the whole
// window every tick): the editor's own painting plus every child, into a
// software image, at the design size and at the largest window size.
//
// Prints milliseconds per paint. At 30 Hz, 4 ms per paint is 12 % of a core.
// The window shows a running envelope, a captured hit and a full input meter,
// so every read-out is drawn.
#include "PluginEditor.h"

#include "BinaryData.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

struct Window
{
    Window (int width, int height) : image (juce::Image::ARGB, width, height, true)
    {
        editor->setSize (width, height);
        processor->engine.envelopeLevel = 0.6f;
        processor->engine.bodyReady = true;
        processor->engine.capturedMs = 119.9f;
        processor->inputMeter = 0.8f;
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
