// Our editor as the plug-ins' LV2 UI, through the UI's entry points, embedded
// in a window of the test's own (run under a virtual display): it tells the
// host its size and takes the host's sizes within its limits, follows what
// the host sets on a port, and hands the host every change made inside the
// plug-in (a preset chosen in the editor, a learned controller, a drag of
// the pad as a touch of the host's control).
#include "HostWindow.h"
#include "Lv2Host.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

extern "C" const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index);

namespace
{
using P = QuorvelProcessor::Parameter;
using quorvel::test::HostWindow;
using quorvel::test::Lv2Host;
using quorvel::test::onFrameworkThread;

// The test's thread is the host's UI thread; the host's window is a plain X
// window of its own connection. Most hosts install a handler for the X
// server's errors; `withHandler` false leaves Xlib's default, which ends the
// process at the first error.
struct UiHost
{
    explicit UiHost (Lv2Host& pluginIn, bool withHandler = true) : plugin (pluginIn)
    {
        if (withHandler)
            quorvel::test::ignoreXErrors();
        descriptor = lv2ui_descriptor (0);
        if (descriptor == nullptr)
            return;
        instanceFeature = { LV2_INSTANCE_ACCESS_URI, plugin.handle };
        parentFeature = { LV2_UI__parent, window.id() };
        resizeFeature = { LV2_UI__resize, &resize };
        touchFeature = { LV2_UI__touch, &touch };
        const LV2_Feature* features[] = { &instanceFeature, &parentFeature, &resizeFeature, &touchFeature, nullptr };
        handle = descriptor->instantiate (descriptor, plugin.descriptor->URI, "/nowhere/", write, this, &widget, features);
        if (handle != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~UiHost() { close(); }

    void close()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        handle = nullptr;
    }

    // A few idle calls, and what each returned (0: keep me open).
    int tick()
    {
        int result = 0;
        for (int i = 0; i < 3; ++i)
            result = idle->idle (handle);
        return result;
    }

    // The editor's size, read where it lives.
    std::pair<int, int> editorSize()
    {
        std::pair<int, int> size;
        onFrameworkThread ([&]
                           {
                               auto* editor = plugin.processor().getActiveEditor();
                               size = editor != nullptr ? std::make_pair (editor->getWidth(), editor->getHeight())
                                                        : std::make_pair (0, 0);
                           });
        return size;
    }

    void portEvent (P p, float value)
    {
        descriptor->port_event (handle, plugin.layout.parameter (p), sizeof (float), 0, &value);
    }

    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        auto& host = *static_cast<UiHost*> (controller);
        if (size == sizeof (float) && format == 0)
        {
            const auto p = host.plugin.layout.parameterOf (port, Lv2Host::parameters);
            host.written[p] = *static_cast<const float*> (buffer);
            host.events.push_back ("write " + std::string (QuorvelProcessor::id (static_cast<P> (p))));
        }
    }

    Lv2Host& plugin;
    HostWindow window { 1200, 900 };
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    std::map<int, float> written;
    std::vector<std::string> events;
    std::vector<std::pair<int, int>> sizes;
    LV2UI_Resize resize { this, [] (LV2UI_Feature_Handle h, int width, int height)
                          {
                              static_cast<UiHost*> (h)->sizes.push_back ({ width, height });
                              return 0;
                          } };
    LV2UI_Touch touch { this, [] (LV2UI_Feature_Handle h, uint32_t port, bool grabbed)
                        {
                            auto& host = *static_cast<UiHost*> (h);
                            const auto p = host.plugin.layout.parameterOf (port, Lv2Host::parameters);
                            host.events.push_back (std::string (grabbed ? "grab " : "release ") + QuorvelProcessor::id (static_cast<P> (p)));
                        } };
    LV2_Feature instanceFeature {}, parentFeature {}, resizeFeature {}, touchFeature {};
};

void runBlock (Lv2Host& host)
{
    const std::vector<std::vector<float>> silence (static_cast<std::size_t> (host.layout.channels), std::vector<float> (256));
    auto out = silence;
    host.run (silence, out, 0, 256);
}

TEST (Lv2Ui, OpensInTheHostsWindowAndTellsItsSize)
{
    for (const auto* uri : { quorvel::lv2::stereoUri, quorvel::lv2::monoUri })
    {
        SCOPED_TRACE (uri);
        Lv2Host plugin (uri, 48000.0);
        ASSERT_TRUE (plugin.ready());
        UiHost ui (plugin);
        ASSERT_NE (ui.handle, nullptr);
        ASSERT_NE (ui.widget, nullptr);
        ASSERT_NE (ui.idle, nullptr);
        void* shown = nullptr;
        onFrameworkThread ([&]
                           {
                               if (auto* editor = plugin.processor().getActiveEditor())
                                   shown = editor->getWindowHandle();
                           });
        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (ui.widget, shown);
        ASSERT_FALSE (ui.sizes.empty());
        EXPECT_EQ (ui.sizes.back(), std::make_pair (1100, 800));
        EXPECT_EQ (ui.tick(), 0);
    }
}

TEST (Lv2Ui, TakesTheHostsSizesWithinItsLimitsAndReportsItsOwn)
{
    Lv2Host plugin (quorvel::lv2::stereoUri, 48000.0);
    UiHost ui (plugin);
    ASSERT_NE (ui.handle, nullptr);
    const auto* resize = static_cast<const LV2UI_Resize*> (ui.descriptor->extension_data (LV2_UI__resize));
    ASSERT_NE (resize, nullptr);
    struct Case
    {
        int width, height, shownWidth, shownHeight;
    };
    for (const auto& c : { Case { 1400, 1000, 1400, 1000 }, Case { 3000, 3000, 1540, 1120 }, Case { 100, 100, 880, 640 } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        resize->ui_resize (ui.handle, c.width, c.height);
        ui.tick();
        EXPECT_EQ (ui.editorSize(), std::make_pair (c.shownWidth, c.shownHeight));
        EXPECT_EQ (ui.sizes.back(), std::make_pair (c.shownWidth, c.shownHeight));
    }
    // A resize from inside (the editor's corner) reaches the host too, at
    // its next idle.
    onFrameworkThread ([&] { plugin.processor().getActiveEditor()->setSize (1000, 700); });
    ui.tick();
    EXPECT_EQ (ui.sizes.back(), std::make_pair (1000, 700));
}

TEST (Lv2Ui, FollowsTheHostsPortsAndHandsTheHostChangesMadeInside)
{
    Lv2Host plugin (quorvel::lv2::stereoUri, 48000.0);
    UiHost ui (plugin);
    ASSERT_NE (ui.handle, nullptr);
    ui.tick();
    EXPECT_TRUE (ui.written.empty()); // nothing differs from the host yet

    // The host sets a control: the editor's parameter follows at once, and
    // it is not echoed back.
    ui.portEvent (P::decay, 700.0f);
    EXPECT_FLOAT_EQ (plugin.processor().raw[P::decay]->load(), 700.0f);
    ui.tick();
    EXPECT_EQ (ui.written.count (P::decay), 0u);

    // A preset chosen in the editor: its values reach the host's controls.
    onFrameworkThread ([&] { plugin.processor().preset (2); });
    ui.tick();
    EXPECT_EQ (ui.written[P::sound], 2.0f);
    EXPECT_EQ (ui.written[P::shape], 1.0f);
    EXPECT_FLOAT_EQ (ui.written[P::decay], 280.0f);
    EXPECT_EQ (ui.written.count (P::mix), 0u);

    // A learned controller moving X while the UI is open.
    plugin.port (P::ccX) = 20.0f;
    runBlock (plugin);
    plugin.midi (5, 0xB0, 20, 0);
    runBlock (plugin);
    ui.tick();
    EXPECT_EQ (ui.written[P::x], 0.0f);

    // A drag of the pad: a touch of the host's controls around the values.
    ui.events.clear();
    onFrameworkThread ([&]
                       {
                           auto* x = plugin.processor().ranged[P::x];
                           x->beginChangeGesture();
                           x->setValueNotifyingHost (0.75f);
                           x->endChangeGesture();
                       });
    ui.tick();
    const std::vector<std::string> expected { "grab x", "write x", "release x" };
    EXPECT_EQ (ui.events, expected);
    EXPECT_EQ (ui.written[P::x], 0.75f);
}

// The host moves a control (automation playing) while the player drags the
// same control in the editor: the drag's callbacks run under the
// parameter's own lock, and the host's port event takes it too. Neither may
// wait for the other for ever. A deadlock ends the run.
TEST (Lv2Ui, TheHostsPortEventsDuringADragOfTheSameControlNeverDeadlock)
{
    Lv2Host plugin (quorvel::lv2::stereoUri, 48000.0);
    UiHost ui (plugin);
    ASSERT_NE (ui.handle, nullptr);
    std::atomic<bool> dragged { false };
    std::thread watchdog ([&dragged]
                          {
                              for (int i = 0; i < 600 && ! dragged.load(); ++i)
                                  std::this_thread::sleep_for (std::chrono::milliseconds (50));
                              if (! dragged.load())
                              {
                                  std::fprintf (stderr, "deadlocked: a port event and a drag of one control\n");
                                  std::_Exit (1);
                              }
                          });
    std::thread player ([&]
                        {
                            for (int k = 0; k < 3000; ++k)
                                onFrameworkThread ([&]
                                                   {
                                                       auto* decay = plugin.processor().ranged[P::decay];
                                                       decay->beginChangeGesture();
                                                       decay->setValueNotifyingHost (static_cast<float> (k % 100) / 100.0f);
                                                       decay->endChangeGesture();
                                                   });
                            dragged.store (true);
                        });
    for (int k = 0; ! dragged.load(); ++k)
    {
        ui.portEvent (P::decay, static_cast<float> (100 + k % 800));
        if (k % 16 == 0)
            ui.tick();
    }
    player.join();
    watchdog.join();
    ui.tick();
}

TEST (Lv2Ui, AUiWhosePluginWasCleanedUpFirstAsksToCloseAndTouchesNothing)
{
    Lv2Host plugin (quorvel::lv2::stereoUri, 48000.0);
    UiHost ui (plugin);
    ASSERT_NE (ui.handle, nullptr);
    EXPECT_EQ (ui.tick(), 0);
    plugin.close();
    // Meanwhile the host allocates and fills what the instance held.
    std::vector<std::vector<std::uint8_t>> junk;
    for (int i = 0; i < 400; ++i)
        junk.emplace_back (static_cast<std::size_t> (16 + 8 * (i % 64)), std::uint8_t { 0xA5 });
    EXPECT_EQ (ui.tick(), 1);
    ui.portEvent (P::decay, 700.0f);
    const auto* resize = static_cast<const LV2UI_Resize*> (ui.descriptor->extension_data (LV2_UI__resize));
    resize->ui_resize (ui.handle, 900, 700);
    EXPECT_EQ (ui.tick(), 1);
    ui.close();
}

// On a display without a window manager, the editor's window asks for atoms
// that do not exist. A host that left Xlib's default handler in place must
// not be ended by that: run in a process of its own, as the handler is the
// process's.
TEST (Lv2Ui, OpensOnABareDisplayInAHostThatKeptXlibsDefaultErrorHandler)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            {
                Lv2Host plugin (quorvel::lv2::monoUri, 48000.0);
                UiHost ui (plugin, false);
                for (int i = 0; i < 20 && ui.handle != nullptr; ++i)
                {
                    ui.tick();
                    ui.window.sync();
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                }
                if (ui.handle == nullptr)
                    std::_Exit (2);
            }
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

TEST (Lv2Ui, RefusesAHostWithoutInstanceAccess)
{
    Lv2Host plugin (quorvel::lv2::stereoUri, 48000.0);
    const auto* d = lv2ui_descriptor (0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (lv2ui_descriptor (1), nullptr);
    LV2UI_Widget widget = nullptr;
    const LV2_Feature* none[] = { nullptr };
    EXPECT_EQ (d->instantiate (d, quorvel::lv2::stereoUri, "/", UiHost::write, nullptr, &widget, none), nullptr);
    LV2_Feature access { LV2_INSTANCE_ACCESS_URI, plugin.handle };
    const LV2_Feature* wrongPlugin[] = { &access, nullptr };
    EXPECT_EQ (d->instantiate (d, "urn:someone:else", "/", UiHost::write, nullptr, &widget, wrongPlugin), nullptr);
}

} // namespace
