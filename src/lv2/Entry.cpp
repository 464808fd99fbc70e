// The binary's entry point for LV2 hosts: the stereo and the mono plug-in.
#include "Plugin.h"

#include <lv2/state/state.h>

#include <cstring>
#include <new>

namespace
{
using quorvel::lv2::Plugin;

Plugin* self (LV2_Handle handle)
{
    return static_cast<Plugin*> (handle);
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const* features)
{
    // The host's chosen URI picks the channel layout. The negated comparison refuses a rate that
    // is NaN as well as zero or negative ones.
    const auto* layout = quorvel::lv2::layoutFor (descriptor->URI);
    if (layout == nullptr || ! (rate > 0.0))
        return nullptr;
    try
    {
        return new Plugin (*layout, rate, features);
    }
    catch (...)
    {
        return nullptr; // a host gets no instance rather than an exception
    }
}

void connect (LV2_Handle handle, uint32_t port, void* data) { self (handle)->connect (port, data); }
void activate (LV2_Handle handle) { self (handle)->activate(); }
void run (LV2_Handle handle, uint32_t frames) { self (handle)->run (frames); }
// Nothing to undo here: activate prepares the processor again and restarts the bypass state and
// tempo.
void deactivate (LV2_Handle) {}
void cleanup (LV2_Handle handle) { delete self (handle); }

LV2_State_Status store (LV2_Handle handle, LV2_State_Store_Function function, LV2_State_Handle state, uint32_t,
                        const LV2_Feature* const*)
{
    return self (handle)->store (function, state);
}

LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function function, LV2_State_Handle state, uint32_t,
                          const LV2_Feature* const*)
{
    return self (handle)->restore (function, state);
}

const void* extensionData (const char* uri)
{
    // Static, because the host keeps using the returned pointer after this call.
    static const LV2_State_Interface state { store, restore };
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

// Each layout needs its own entry, with the URI that the bundle's description gives it;
// instantiate finds the layout again by that URI.
const LV2_Descriptor descriptors[] = {
    { quorvel::lv2::layouts[0].uri, instantiate, connect, activate, run, deactivate, cleanup, extensionData },
    { quorvel::lv2::layouts[1].uri, instantiate, connect, activate, run, deactivate, cleanup, extensionData },
};
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // Hosts count up from 0 until they get null, so index 2 ends the list of two.
    return index < sizeof (descriptors) / sizeof (descriptors[0]) ? &descriptors[index] : nullptr;
}
