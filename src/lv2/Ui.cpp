// Our editor as the plug-ins' LV2 UI, embedded in the host's window.
//
// The UI reaches the processor through the host's instance access, so the
// editor is exactly the one every other format shows, on the same parameter
// objects. While it is open, the host's UI thread drives the framework's
// message loop (in the idle callback) and hands the host every change made
// inside the plug-in through the ports' write function; what the host sets
// on a port reaches the editor at once through port_event.
#include "Plugin.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <cstring>

namespace
{
using quorvel::lv2::Plugin;

const void* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

class Ui : private juce::ComponentListener, private juce::AudioProcessorListener
{
public:
    Ui (Plugin& pluginIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, void* parent,
        const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn)
        : plugin (pluginIn), write (writeIn), controller (controllerIn), hostResize (resizeIn), touch (touchIn)
    {
        editor = plugin.processor().createEditorIfNeeded();
        if (editor == nullptr)
            return;
        // Without a parent the editor opens in a window of its own.
        editor->addToDesktop (parent != nullptr ? 0 : juce::ComponentPeer::windowHasTitleBar, parent);
        editor->setVisible (true);
        editor->addComponentListener (this);
        plugin.processor().addListener (this);
        tellHostSize();
        // The host's controls may be behind the plug-in (a learned
        // controller moved X while no UI was open): they catch up now.
        plugin.reportDifferences();
    }

    ~Ui() override
    {
        plugin.processor().removeListener (this);
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            delete editor.getComponent();
        }
    }

    bool opened() const { return editor != nullptr; }
    LV2UI_Widget widget() const
    {
        return reinterpret_cast<LV2UI_Widget> (editor != nullptr ? editor->getWindowHandle() : nullptr);
    }

    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        const auto p = plugin.layout().parameterOf (port, Plugin::parameters);
        if (p < 0 || format != 0 || size != sizeof (float) || buffer == nullptr)
            return;
        float value = 0.0f;
        std::memcpy (&value, buffer, sizeof (float));
        if (std::isnan (value))
            return;
        plugin.hostHolds (p, value);
        auto* parameter = plugin.processor().ranged[static_cast<std::size_t> (p)];
        const auto normalised = parameter->convertTo0to1 (value);
        if (parameter->getValue() != normalised)
            parameter->setValueNotifyingHost (normalised);
    }

    int idle()
    {
        loop.dispatch();
        sendReports();
        return editor != nullptr ? 0 : 1;
    }

    int resize (int width, int height)
    {
        if (editor != nullptr)
            editor->setBoundsConstrained ({ 0, 0, width, height });
        return 0;
    }

private:
    void sendReports()
    {
        int p = 0;
        float value = 0.0f;
        while (plugin.takeReport (p, value))
        {
            write (controller, plugin.layout().parameter (p), sizeof (float), 0, &value);
            plugin.hostHolds (p, value);
        }
    }

    void tellHostSize()
    {
        if (editor != nullptr && hostResize != nullptr && hostResize->ui_resize != nullptr)
            hostResize->ui_resize (hostResize->handle, editor->getWidth(), editor->getHeight());
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            tellHostSize();
    }

    // A drag in the editor (a knob, the pad) is a touch of the host's
    // control, so that a host writing automation knows when it begins and
    // ends; the values of the drag go out before it ends.
    void gesture (int index, bool begins)
    {
        if (touch == nullptr || ! juce::MessageManager::existsAndIsCurrentThread() || index < 0
            || index >= Plugin::parameters)
            return;
        sendReports();
        touch->touch (touch->handle, plugin.layout().parameter (index), begins);
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gesture (index, true); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gesture (index, false); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::ScopedJuceInitialiser_GUI framework;
    quorvel::lv2::MessagesOnThisThread loop;
    Plugin& plugin;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* hostResize;
    const LV2UI_Touch* touch;
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
};

Ui* self (LV2UI_Handle handle)
{
    return static_cast<Ui*> (handle);
}

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                          LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* instance = featureData (features, LV2_INSTANCE_ACCESS_URI);
    if (quorvel::lv2::layoutFor (pluginUri) == nullptr || instance == nullptr || write == nullptr || widget == nullptr)
        return nullptr;
    try
    {
        auto ui = std::make_unique<Ui> (*static_cast<Plugin*> (const_cast<void*> (instance)), write, controller,
                                        const_cast<void*> (featureData (features, LV2_UI__parent)),
                                        static_cast<const LV2UI_Resize*> (featureData (features, LV2_UI__resize)),
                                        static_cast<const LV2UI_Touch*> (featureData (features, LV2_UI__touch)));
        if (! ui->opened())
            return nullptr;
        *widget = ui->widget();
        return ui.release();
    }
    catch (...)
    {
        return nullptr;
    }
}

void cleanup (LV2UI_Handle handle) { delete self (handle); }

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    self (handle)->portEvent (port, size, format, buffer);
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle handle) { return self (handle)->idle(); } };
    static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle handle, int width, int height)
                                       { return self (handle)->resize (width, height); } };
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    return nullptr;
}

const LV2UI_Descriptor descriptor { quorvel::lv2::uiUri, instantiate, cleanup, portEvent, extensionData };
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
