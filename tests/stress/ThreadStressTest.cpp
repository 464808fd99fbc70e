// Three threads on one processor, the way a host runs it on stage:
// - the audio thread processes blocks of changing size with MIDI in them;
// - the message thread (this one, running the framework's message loop) opens,
//   resizes, paints and closes the editor, presses and drags the pad, picks
//   presets, clicks learn, punch and clear, and saves and loads the state;
// - a third thread automates every parameter, the way a host does.
// Built with ThreadSanitizer (scripts/test --sanitize) this must give no race
// report; in every build nothing may crash, the output stays finite and within
// [-1, 1], and the state still round-trips at the end.
#include "MouseEvents.h"
#include "PluginEditor.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace
{
using quorvel::test::mouseEvent;

using P = QuorvelProcessor;

constexpr double rate = 48000.0;

struct AudioThread
{
    explicit AudioThread (P& processor) : p (processor) {}

    void run()
    {
        std::mt19937 random (7);
        const auto pluck = quorvel::test::pluckedNote (rate, 147.0, 0.5, 0.8f, 0.0, 0.08);
        std::size_t at = 0;
        juce::AudioBuffer<float> buffer (2, 1024);
        while (! stop.load())
        {
            const int length = 16 + static_cast<int> (random() % 1009);
            buffer.setSize (2, length, false, false, true);
            for (int i = 0; i < length; ++i, at = (at + 1) % pluck.size())
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, pluck[at]);

            juce::MidiBuffer midi;
            if (random() % 4 == 0)
            {
                const juce::uint8 kinds[] = { 0xB0, 0x90, 0x80 };
                const juce::uint8 numbers[] = { 20, 21, 22, 60, 61, 120, 1 };
                const juce::uint8 bytes[3] = { kinds[random() % 3], numbers[random() % 7],
                                               static_cast<juce::uint8> (random() % 128) };
                midi.addEvent (bytes, 3, static_cast<int> (random() % static_cast<unsigned> (length + 8)));
            }
            p.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                {
                    const float s = buffer.getSample (ch, i);
                    if (! std::isfinite (s) || std::abs (s) > 1.0f)
                        ++badSamples;
                    peak = std::max (peak, std::abs (s));
                }
            ++blocks;
        }
    }

    P& p;
    std::atomic<bool> stop { false };
    long blocks = 0;
    long badSamples = 0;
    float peak = 0.0f;
};

struct AutomationThread
{
    explicit AutomationThread (P& processor) : p (processor) {}

    void run()
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        while (! stop.load())
        {
            auto* parameter = p.ranged[random() % P::parameterCount];
            parameter->beginChangeGesture();
            for (int k = 0; k < 8; ++k)
                parameter->setValueNotifyingHost (unit (random));
            parameter->endChangeGesture();
            ++moves;
            std::this_thread::yield();
        }
    }

    P& p;
    std::atomic<bool> stop { false };
    long moves = 0;
};

// The message thread's part, one action per timer tick. While the editor is
// open the clicks go through its buttons, boxes and pad; while it is closed
// they take the same paths the editor would.
class MessageThreadWork : private juce::Timer
{
public:
    MessageThreadWork (P& processor, int ticksToRun) : p (processor), ticksLeft (ticksToRun) { startTimer (1); }

    ~MessageThreadWork() override { stopTimer(); }

    int statesLoaded = 0;
    int paints = 0;
    int editorsOpened = 0;

private:
    void timerCallback() override
    {
        act (tick++);
        if (--ticksLeft <= 0)
        {
            stopTimer();
            editor.reset();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    void act (int n)
    {
        switch (n % 12)
        {
            case 0:
                if (editor != nullptr)
                    editor->presetBox.setSelectedId (1 + n % 6);
                else
                    p.preset (n % 6);
                break;
            case 1:
            {
                juce::MemoryBlock state;
                p.getStateInformation (state);
                p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                statesLoaded += p.resetPending.load() ? 1 : 0;
                break;
            }
            case 2: movePad (n); break;
            case 3:
                if (editor != nullptr)
                    editor->punchButton.triggerClick();
                else
                    p.requests.fetch_or (P::punchNow);
                break;
            case 4:
                if (editor != nullptr)
                    editor->clearButton.triggerClick();
                else
                    p.requests.fetch_or (P::clearPanic);
                break;
            case 5:
                if (editor != nullptr)
                    editor->learnButtons[static_cast<std::size_t> (n % 4)].triggerClick();
                else
                    p.learn.store (n % 4);
                break;
            case 6: p.learn.store (-1); break;
            case 7:
                if (editor == nullptr)
                {
                    editor = std::make_unique<QuorvelEditor> (p);
                    ++editorsOpened;
                }
                break;
            case 8:
            case 9:
                if (editor != nullptr)
                {
                    editor->setSize (QuorvelEditor::designWidth / 2 + n % 600, QuorvelEditor::designHeight / 2 + n % 400);
                    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
                    paints += picture.isValid() ? 1 : 0;
                }
                break;
            case 10:
                if (n % 36 == 10)
                    editor.reset();
                break;
            default: p.set (P::sound, static_cast<float> (n % 6)); break;
        }
    }

    // Press, drag and release on the pad, or the same writes the pad makes.
    void movePad (int n)
    {
        if (editor != nullptr && editor->pad.getWidth() > 2 && editor->pad.getHeight() > 2)
        {
            auto& pad = editor->pad;
            const juce::Point<float> down { 1.0f + float (n % (pad.getWidth() - 2)), 1.0f };
            const juce::Point<float> to { float (pad.getWidth()) * 0.7f, float (pad.getHeight()) * 0.4f };
            pad.mouseDown (mouseEvent (pad, down, down));
            pad.mouseDrag (mouseEvent (pad, to, down));
            pad.mouseUp (mouseEvent (pad, to, down));
            return;
        }
        for (const auto q : { P::x, P::y, P::touch })
            p.ranged[q]->beginChangeGesture();
        p.set (P::touch, 1.0f);
        p.set (P::x, static_cast<float> (n % 100) / 100.0f);
        p.set (P::y, static_cast<float> ((n * 7) % 100) / 100.0f);
        p.set (P::touch, 0.0f);
        for (const auto q : { P::x, P::y, P::touch })
            p.ranged[q]->endChangeGesture();
    }

    P& p;
    int ticksLeft;
    int tick = 0;
    std::unique_ptr<QuorvelEditor> editor;
};

TEST (ThreadStress, AudioMessageAndAutomationThreadsTogether)
{
    P p;
    p.setRateAndBufferSizeDetails (rate, 1024);
    p.prepareToPlay (rate, 1024);
    p.set (P::ccX, 20.0f);
    p.set (P::ccY, 21.0f);
    p.set (P::ccTouch, 188.0f);

    AudioThread audio (p);
    AutomationThread automation (p);
    int statesLoaded = 0, paints = 0, editorsOpened = 0;
    {
        MessageThreadWork work (p, 1500);
        std::thread audioThread ([&] { audio.run(); });
        std::thread automationThread ([&] { automation.run(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
        audio.stop = true;
        automation.stop = true;
        audioThread.join();
        automationThread.join();
        statesLoaded = work.statesLoaded;
        paints = work.paints;
        editorsOpened = work.editorsOpened;
    }

    std::printf ("stress: %ld blocks, %ld automation gestures, %d states loaded, %d editors opened, %d paints, peak %g\n",
                 audio.blocks, automation.moves, statesLoaded, editorsOpened, paints, static_cast<double> (audio.peak));
    EXPECT_EQ (audio.badSamples, 0);
    EXPECT_GT (audio.blocks, 0);
    EXPECT_GT (paints, 0);

    // Whatever the threads left behind is a state that saves and loads back.
    for (const auto a : { P::ccX, P::ccY, P::ccTouch, P::ccPanic })
    {
        const float v = p.raw[a]->load();
        EXPECT_TRUE (v == -1.0f || (v >= 0.0f && v <= 255.0f && v == std::floor (v))) << P::id (a) << " " << v;
    }
    juce::MemoryBlock state;
    p.getStateInformation (state);
    p.resetPending = false;
    p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_TRUE (p.resetPending.load());
}

} // namespace
