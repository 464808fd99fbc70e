// Our editor as the plug-ins' LV2 UI, embedded in the host's window.
//
// The UI reaches the processor through the host's instance access, so the
// editor is exactly the one every other format shows, on the same parameter
// objects. The editor lives on the framework's thread, as the processor
// does; the host's UI thread, in the idle callback, hands the host every
// change made inside the plug-in (through the ports' write function), the
// touches of its controls and the editor's size, in the order they came.
// What the host sets on a port reaches the editor at once through
// port_event. A UI whose instance the host cleaned up first asks to be
// closed, and touches nothing of it.
#include "Plugin.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
using quorvel::lv2::Framework;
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
    Ui (Plugin& plugin, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, void* parent,
        const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn)
        : layout (plugin.layout()), link (plugin.uiLink()), write (writeIn), controller (controllerIn),
          hostResize (resizeIn), touch (touchIn)
    {
        Framework::call ([this, &plugin, parent] { open (plugin, parent); });
        tellHost();
    }

    ~Ui() override
    {
        try
        {
            Framework::call ([this] { close(); });
        }
        catch (...)
        {
        }
    }

    bool opened() const { return shown.load(); }
    LV2UI_Widget widget() const { return window; }

    // The host set a port: the parameter follows at once (as the audio
    // thread's MIDI sets it, from this thread), and it is not echoed back.
    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        const auto p = layout.parameterOf (port, Plugin::parameters);
        if (p < 0 || format != 0 || size != sizeof (float) || buffer == nullptr)
            return;
        float value = 0.0f;
        std::memcpy (&value, buffer, sizeof (float));
        if (std::isnan (value))
            return;
        link->with ([p, value] (Plugin& plugin)
                    {
                        plugin.hostHolds (p, value);
                        auto* parameter = plugin.processor().ranged[static_cast<std::size_t> (p)];
                        const auto normalised = parameter->convertTo0to1 (value);
                        if (parameter->getValue() != normalised)
                            parameter->setValueNotifyingHost (normalised);
                    });
    }

    // 1 (close me) once the instance or the editor is gone.
    int idle()
    {
        const bool alive = link->with ([this] (Plugin& plugin) { queueReports (plugin); });
        tellHost();
        return alive && shown.load() ? 0 : 1;
    }

    int resize (int width, int height)
    {
        Framework::call ([this, width, height]
                         {
                             if (editor != nullptr)
                                 editor->setBoundsConstrained ({ 0, 0, width, height });
                         });
        tellHost();
        return 0;
    }

private:
    // What the host is to hear, in order, from its own UI thread: the
    // framework's thread never calls the host.
    struct ToHost
    {
        enum class Kind { value, touch, size } kind;
        int parameter = 0;
        float value = 0.0f;
        bool grabbed = false;
        int width = 0, height = 0;
    };

    // Framework's thread.
    void open (Plugin& plugin, void* parent)
    {
        editor = plugin.processor().createEditorIfNeeded();
        if (editor == nullptr)
            return;
        // Without a parent the editor opens in a window of its own.
        editor->addToDesktop (parent != nullptr ? 0 : juce::ComponentPeer::windowHasTitleBar, parent);
        editor->setVisible (true);
        editor->addComponentListener (this);
        plugin.processor().addListener (this);
        window = reinterpret_cast<LV2UI_Widget> (editor->getWindowHandle());
        shown.store (true);
        queueSize();
        // The host's controls may be behind the plug-in (a learned
        // controller moved X while no UI was open): they catch up now.
        plugin.reportDifferences();
    }

    // Framework's thread. The instance, if it went first, took its editor
    // and its listeners with it.
    void close()
    {
        link->with ([this] (Plugin& plugin) { plugin.processor().removeListener (this); });
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            delete editor.getComponent();
        }
        shown.store (false);
    }

    void queue (const ToHost& message)
    {
        const std::lock_guard<std::mutex> hold (queueLock);
        waiting.push_back (message);
    }

    // The changes made inside the plug-in that the host has not heard of.
    // Either thread, with the instance held alive.
    void queueReports (Plugin& plugin)
    {
        int p = 0;
        float value = 0.0f;
        while (plugin.takeReport (p, value))
        {
            queue ({ ToHost::Kind::value, p, value });
            plugin.hostHolds (p, value);
        }
    }

    void queueSize()
    {
        if (editor != nullptr)
            queue ({ ToHost::Kind::size, 0, 0.0f, false, editor->getWidth(), editor->getHeight() });
    }

    // Host's UI thread.
    void tellHost()
    {
        std::vector<ToHost> messages;
        {
            const std::lock_guard<std::mutex> hold (queueLock);
            messages.swap (waiting);
        }
        for (const auto& m : messages)
        {
            if (m.kind == ToHost::Kind::value)
                write (controller, layout.parameter (m.parameter), sizeof (float), 0, &m.value);
            else if (m.kind == ToHost::Kind::touch && touch != nullptr)
                touch->touch (touch->handle, layout.parameter (m.parameter), m.grabbed);
            else if (m.kind == ToHost::Kind::size && hostResize != nullptr && hostResize->ui_resize != nullptr)
                hostResize->ui_resize (hostResize->handle, m.width, m.height);
        }
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            queueSize();
    }

    void componentBeingDeleted (juce::Component&) override { shown.store (false); }

    // A drag in the editor (a knob, the pad) is a touch of the host's
    // control, so that a host writing automation knows when it begins and
    // ends; the values of the drag go out before it ends.
    void gesture (int index, bool begins)
    {
        if (touch == nullptr || ! Framework::here() || index < 0 || index >= Plugin::parameters)
            return;
        if (auto* plugin = link->onFrameworkThread())
            queueReports (*plugin);
        queue ({ ToHost::Kind::touch, index, 0.0f, begins });
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gesture (index, true); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gesture (index, false); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    Framework framework; // first: the editor lives on the framework's thread
    const quorvel::lv2::Layout& layout;
    const std::shared_ptr<quorvel::lv2::UiLink> link;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* hostResize;
    const LV2UI_Touch* touch;

    // Framework's thread.
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor;

    std::atomic<bool> shown { false };
    LV2UI_Widget window = nullptr;
    std::mutex queueLock;
    std::vector<ToHost> waiting;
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
