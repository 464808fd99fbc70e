// A minimal LV2 host for the tests: the plug-ins' own entry points (linked
// into the test, as the module links them), a URID map and the block-length
// option when asked for, a port buffer for every port, events written with
// LV2's forge, and the state interface through callbacks that keep what the
// plug-in stores.
#pragma once

#include "Plugin.h"
#include "Ports.h"

#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The constructor asks for index 0, 1, 2 and so on until null comes back, which is how LV2 marks
// the end of a plug-in list.
extern "C" const LV2_Descriptor* lv2_descriptor (uint32_t index);

namespace quorvel::test
{

// Runs `work` on the framework's thread, where the plug-in's processor and
// editor live: what a test does to them beyond their parameters' values goes
// there, as the plug-in's own calls do.
template <typename Work>
void onFrameworkThread (Work&& work)
{
    quorvel::lv2::Framework::call (std::forward<Work> (work));
}

// A processor of the test's own, made, prepared and destroyed on the
// framework's thread as the plug-in's is (its timers fire there).
class OwnProcessor
{
public:
    OwnProcessor() { onFrameworkThread ([this] { p = std::make_unique<QuorvelProcessor>(); }); }
    ~OwnProcessor() { onFrameworkThread ([this] { p.reset(); }); }
    OwnProcessor (const OwnProcessor&) = delete;
    OwnProcessor& operator= (const OwnProcessor&) = delete;

    QuorvelProcessor& operator*() { return *p; }
    QuorvelProcessor* operator->() { return p.get(); }

private:
    quorvel::lv2::Framework framework;
    std::unique_ptr<QuorvelProcessor> p;
};

// `map` hands out this object's address as its handle, so a UridMap must stay where it is while a
// plug-in uses it. A copy's `map` would still point to the original.
class UridMap
{
public:
    LV2_URID id (const std::string& uri)
    {
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        // The first URI gets 1, the second 2, because LV2 reserves 0 for "could not be mapped".
        // Nothing is ever erased, so a number is not given out twice.
        const auto next = static_cast<LV2_URID> (ids.size() + 1);
        ids.emplace (uri, next);
        return next;
    }

    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle handle, const char* uri)
                       { return static_cast<UridMap*> (handle)->id (uri); } };

private:
    std::map<std::string, LV2_URID> ids;
};

// What a host keeps of a stored state: one property, its value and type.
struct StoredState
{
    // The keys and types are numbers of one UridMap. To restore a state into another host, both
    // hosts must be given the same `sharedMap`.
    std::map<LV2_URID, std::pair<std::string, LV2_URID>> properties;
};

struct Features
{
    // Without the map the block-length option is withheld too, whatever `maxBlock` says, since
    // options are named by mapped numbers.
    bool map = true;
    int maxBlock = 0; // 0: no block-length option
};

class Lv2Host
{
public:
    static constexpr int parameters = QuorvelProcessor::parameterCount;

    Lv2Host (const char* uri, double rate, Features features = {}, UridMap* sharedMap = nullptr)
        : urids (sharedMap != nullptr ? *sharedMap : ownMap), layout (*quorvel::lv2::layoutFor (uri))
    {
        for (uint32_t i = 0; (descriptor = lv2_descriptor (i)) != nullptr; ++i)
            if (std::strcmp (descriptor->URI, uri) == 0)
                break;
        if (descriptor == nullptr)
            return;

        // Mapped once: a run must not allocate, in the host either.
        midiEvent = urids.id (LV2_MIDI__MidiEvent);
        position = urids.id (LV2_TIME__Position);
        beatsPerMinute = urids.id (LV2_TIME__beatsPerMinute);
        maxBlock = features.maxBlock;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.id (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       urids.id (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        mapFeature = { LV2_URID__map, &urids.map };
        optionsFeature = { LV2_OPTIONS__options, options };
        std::vector<const LV2_Feature*> list;
        if (features.map)
            list.push_back (&mapFeature);
        if (features.map && features.maxBlock > 0)
            list.push_back (&optionsFeature);
        list.push_back (nullptr);
        handle = descriptor->instantiate (descriptor, rate, "/nowhere/", list.data());
        if (handle == nullptr)
            return;

        OwnProcessor defaults;
        control.resize (parameters);
        for (int p = 0; p < parameters; ++p)
        {
            const auto* parameter = defaults->ranged[static_cast<std::size_t> (p)];
            control[static_cast<std::size_t> (p)] = parameter->convertFrom0to1 (parameter->getDefaultValue());
            descriptor->connect_port (handle, layout.parameter (p), &control[static_cast<std::size_t> (p)]);
        }
        descriptor->connect_port (handle, layout.enabled(), &enabled);
        if (features.map)
        {
            lv2_atom_forge_init (&forge, &urids.map);
            descriptor->connect_port (handle, layout.events(), sequence.data());
        }
        clearEvents();
        descriptor->activate (handle);
    }

    ~Lv2Host() { close(); }

    // The host cleans the instance up (before its UI, if one is open).
    void close()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        handle = nullptr;
    }

    bool ready() const { return handle != nullptr; }
    quorvel::lv2::Plugin& plugin() { return *static_cast<quorvel::lv2::Plugin*> (handle); }
    QuorvelProcessor& processor() { return plugin().processor(); }

    // This is the connected port buffer itself, so a value written here is what the next run
    // reads.
    float& port (QuorvelProcessor::Parameter p) { return control[static_cast<std::size_t> (p)]; }

    // The events of the next run only.
    void clearEvents()
    {
        // Setting the buffer rewinds the forge and forgets its open frames. The new sequence is
        // never popped: the forge adds every write to the sizes of the open atoms, so its length
        // is right whenever run() is called.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (sequence.data()), sequence.size() * sizeof (uint64_t));
        lv2_atom_forge_sequence_head (&forge, &frame, 0);
    }

    // Events are appended in the order of the calls and are not sorted by `at`.
    void midi (uint32_t at, uint8_t status, uint8_t data1, uint8_t data2)
    {
        const uint8_t bytes[3] = { status, data1, data2 };
        lv2_atom_forge_frame_time (&forge, at);
        lv2_atom_forge_atom (&forge, 3, midiEvent);
        // The atom's size stays 3, but the forge pads the data to 8 bytes so that the next event
        // starts aligned.
        lv2_atom_forge_write (&forge, bytes, 3);
    }

    void tempo (uint32_t at, float bpm)
    {
        lv2_atom_forge_frame_time (&forge, at);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, position);
        lv2_atom_forge_key (&forge, beatsPerMinute);
        lv2_atom_forge_float (&forge, bpm);
        // Closes the object. Otherwise the next event would be counted as part of it.
        lv2_atom_forge_pop (&forge, &object);
    }

    // Runs `frames` frames of `input` (one vector per channel) from `offset`
    // into `output`, in place when asked to.
    void run (const std::vector<std::vector<float>>& input, std::vector<std::vector<float>>& output, std::size_t offset,
              uint32_t frames, bool inPlace = false)
    {
        for (int c = 0; c < layout.channels; ++c)
        {
            auto* out = output[static_cast<std::size_t> (c)].data() + offset;
            if (inPlace)
                std::copy_n (input[static_cast<std::size_t> (c)].data() + offset, frames, out);
            // Audio ports are connected anew for each run because `offset` moves their addresses.
            // In place, both ports share `out`, which already holds a copy, so the caller's input
            // is not overwritten.
            descriptor->connect_port (handle, layout.audioIn (c),
                                      inPlace ? out : const_cast<float*> (input[static_cast<std::size_t> (c)].data() + offset));
            descriptor->connect_port (handle, layout.audioOut (c), out);
        }
        descriptor->run (handle, frames);
        clearEvents();
    }

    LV2_State_Status store (StoredState& state)
    {
        const auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        return iface->save (handle, [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
                            {
                                // Built from pointer and size, so zero bytes inside the value
                                // survive. A key stored twice keeps the later value.
                                static_cast<StoredState*> (h)->properties[key] = { std::string (static_cast<const char*> (value), size), type };
                                return LV2_STATE_SUCCESS;
                            },
                            &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    }

    LV2_State_Status restore (const StoredState& state)
    {
        const auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        // The callback returns pointers into `state`, which nothing changes during the call. An
        // unknown key gives null, LV2's sign for a property that was not stored.
        return iface->restore (handle, [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                               {
                                   const auto& properties = static_cast<const StoredState*> (h)->properties;
                                   const auto found = properties.find (key);
                                   if (found == properties.end())
                                       return nullptr;
                                   *size = found->second.first.size();
                                   *type = found->second.second;
                                   *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                                   return found->second.first.data();
                               },
                               const_cast<StoredState*> (&state), 0, nullptr);
    }

    UridMap ownMap;
    UridMap& urids;
    const quorvel::lv2::Layout& layout;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<float> control;
    float enabled = 1.0f;

private:
    int32_t maxBlock = 0;
    LV2_URID midiEvent = 0, position = 0, beatsPerMinute = 0;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature {}, optionsFeature {};
    // 64-bit elements give the alignment atoms need. The 8192 of them make 65536 bytes, allocated
    // up front so that writing events needs no allocation.
    std::vector<uint64_t> sequence = std::vector<uint64_t> (8192);
    LV2_Atom_Forge forge {};
    // A member because the forge keeps a pointer to the sequence's frame for as long as the
    // sequence is open.
    LV2_Atom_Forge_Frame frame {};
};

} // namespace quorvel::test
