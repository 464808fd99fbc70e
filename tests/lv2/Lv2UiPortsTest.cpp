// What passes between the UI and the host's ports (under a virtual display):
// the host's port events are taken only as the floats of parameter ports,
// and a UI that opens first brings the host's controls up to what the
// plug-in holds, and tells the host nothing the plug-in no longer holds.
#include "HostWindow.h"
#include "Lv2Host.h"

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <map>
#include <vector>

extern "C" const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index);

namespace
{
using P = QuorvelProcessor::Parameter;
using quorvel::test::Lv2Host;

// The UI in a window of its own, with what it writes to the host's ports
// kept by port; the test's thread is the host's UI thread.
class OpenUi
{
public:
    explicit OpenUi (Lv2Host& pluginIn) : plugin (pluginIn)
    {
        quorvel::test::ignoreXErrors();
        access = { LV2_INSTANCE_ACCESS_URI, plugin.handle };
        const LV2_Feature* features[] = { &access, nullptr };
        handle = ui->instantiate (ui, plugin.descriptor->URI, "/nowhere/", write, this, &widget, features);
        if (handle != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    }
    ~OpenUi()
    {
        if (handle != nullptr)
            ui->cleanup (handle);
    }
    OpenUi (const OpenUi&) = delete;
    OpenUi& operator= (const OpenUi&) = delete;

    bool opened() const { return handle != nullptr && idle != nullptr; }
    void tick()
    {
        for (int i = 0; i < 3; ++i)
            idle->idle (handle);
    }
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        ui->port_event (handle, port, size, format, buffer);
    }

    std::map<uint32_t, float> written;

private:
    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        ASSERT_EQ (size, sizeof (float));
        ASSERT_EQ (format, 0u);
        std::memcpy (&static_cast<OpenUi*> (controller)->written[port], buffer, sizeof (float));
    }

    Lv2Host& plugin;
    const LV2UI_Descriptor* ui = lv2ui_descriptor (0);
    LV2_Feature access {};
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};

void runBlock (Lv2Host& host)
{
    const std::vector<std::vector<float>> silence (static_cast<std::size_t> (host.layout.channels), std::vector<float> (256));
    auto out = silence;
    host.run (silence, out, 0, 256);
}

TEST (Lv2UiPorts, TakesOnlyTheFloatsOfParameterPorts)
{
    Lv2Host plugin (quorvel::lv2::stereoUri, 48000.0);
    ASSERT_TRUE (plugin.ready());
    OpenUi ui (plugin);
    ASSERT_TRUE (ui.opened());
    ui.tick();
    const auto decay = plugin.layout.parameter (P::decay);
    const float value = 700.0f;
    const double wide = 700.0;
    const std::uint8_t bytes[8] = { 0x00, 0x00, 0x2f, 0x44, 0, 0, 0, 0 }; // 700.0f, then more
    struct Case
    {
        const char* name;
        uint32_t port, size, format;
        const void* buffer;
    };
    const Case ignored[] = {
        { "an atom sent to the port (format other than 0)", decay, sizeof (float), 7, &value },
        { "a double", decay, sizeof (double), 0, &wide },
        { "a float and more", decay, 8, 0, bytes },
        { "two bytes of a float", decay, 2, 0, bytes },
        { "nothing", decay, 0, 0, bytes },
        { "no buffer", decay, sizeof (float), 0, nullptr },
        { "the bypass port", plugin.layout.enabled(), sizeof (float), 0, &value },
        { "the event port", plugin.layout.events(), sizeof (float), 0, &value },
        { "an audio port", plugin.layout.audioIn (1), sizeof (float), 0, &value },
        { "the first port past the last", plugin.layout.portCount (Lv2Host::parameters), sizeof (float), 0, &value },
        { "a port far past the last", 100000, sizeof (float), 0, &value },
    };
    const auto before = [&]
    {
        std::vector<float> v;
        for (auto* raw : plugin.processor().raw)
            v.push_back (raw->load());
        return v;
    }();
    for (const auto& c : ignored)
    {
        SCOPED_TRACE (c.name);
        ui.portEvent (c.port, c.size, c.format, c.buffer);
        ui.tick();
        std::vector<float> now;
        for (auto* raw : plugin.processor().raw)
            now.push_back (raw->load());
        EXPECT_EQ (now, before);
        EXPECT_TRUE (ui.written.empty());
    }
    // The float itself, on the parameter's port, is taken.
    ui.portEvent (decay, sizeof (float), 0, &value);
    EXPECT_FLOAT_EQ (plugin.processor().raw[P::decay]->load(), 700.0f);
}

TEST (Lv2UiPorts, OpeningBringsTheHostsControlsUpToThePlugin)
{
    Lv2Host plugin (quorvel::lv2::stereoUri, 48000.0);
    ASSERT_TRUE (plugin.ready());
    // While no UI is open, the host sets controls past what the parameters
    // take: a voice past the last, a decay past the longest, on parameters
    // already at their ends, so that nothing moves in the plug-in.
    plugin.port (P::sound) = 5.0f;
    plugin.port (P::decay) = 1800.0f;
    runBlock (plugin);
    plugin.port (P::sound) = 99.0f;
    plugin.port (P::decay) = 5000.0f;
    runBlock (plugin);
    EXPECT_EQ (plugin.processor().raw[P::sound]->load(), 5.0f);
    EXPECT_EQ (plugin.processor().raw[P::decay]->load(), 1800.0f);

    // The UI opens: the host hears what the plug-in holds.
    OpenUi ui (plugin);
    ASSERT_TRUE (ui.opened());
    ui.tick();
    const auto sound = plugin.layout.parameter (P::sound), decay = plugin.layout.parameter (P::decay);
    ASSERT_EQ (ui.written.count (sound), 1u);
    ASSERT_EQ (ui.written.count (decay), 1u);
    EXPECT_EQ (ui.written[sound], 5.0f);
    EXPECT_EQ (ui.written[decay], 1800.0f);
    EXPECT_EQ (ui.written.size(), 2u);
}

TEST (Lv2UiPorts, AChangeUndoneBeforeTheHostHeardOfItIsNotSent)
{
    for (const bool uiOpen : { false, true })
    {
        SCOPED_TRACE (uiOpen ? "while the UI is open" : "before the UI opens");
        // X learned to controller 20, the host's X at a value the
        // controller gives exactly.
        Lv2Host plugin (quorvel::lv2::stereoUri, 48000.0);
        ASSERT_TRUE (plugin.ready());
        plugin.port (P::ccX) = 20.0f;
        plugin.port (P::x) = 64.0f / 127.0f;
        runBlock (plugin);
        const auto x = plugin.layout.parameter (P::x);
        auto ui = uiOpen ? std::make_unique<OpenUi> (plugin) : nullptr;
        // The controller up and back within one block.
        plugin.midi (10, 0xB0, 20, 127);
        plugin.midi (20, 0xB0, 20, 64);
        runBlock (plugin);
        if (! ui)
            ui = std::make_unique<OpenUi> (plugin);
        ASSERT_TRUE (ui->opened());
        ui->tick();
        EXPECT_EQ (plugin.processor().raw[P::x]->load(), 64.0f / 127.0f);
        // The host holds that already: a 1 written now would move the
        // plug-in's X at the next run.
        if (ui->written.count (x) != 0)
            EXPECT_EQ (ui->written[x], 64.0f / 127.0f);
    }
}

} // namespace
