// A host that makes, runs and frees instances of both plug-ins on several of
// its threads at once (as one that loads or closes a song on worker threads
// does), with their UI opened and closed in both orders: the UI cleaned up
// before its instance, and after it. Only the entry points, as a host sees
// them; the framework is started by the first instance and ended by the last,
// again and again. Meant for the sanitizer builds too, repeated.
#include "Ports.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" const LV2_Descriptor* lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index);

namespace
{

constexpr int parameters = QuorvelProcessor::parameterCount;

// A URID map for every thread of the host.
class SharedMap
{
public:
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle handle, const char* uri)
                       {
                           auto& self = *static_cast<SharedMap*> (handle);
                           const std::lock_guard<std::mutex> hold (self.lock);
                           return self.ids.emplace (uri, static_cast<LV2_URID> (self.ids.size() + 1)).first->second;
                       } };

private:
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
};

struct State
{
    std::string text;
    uint32_t key = 0, type = 0;
};

LV2_State_Status keep (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
{
    auto& state = *static_cast<State*> (h);
    state = { std::string (static_cast<const char*> (value), size), key, type };
    return LV2_STATE_SUCCESS;
}

const void* give (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& state = *static_cast<const State*> (h);
    if (key != state.key)
        return nullptr;
    *size = state.text.size();
    *type = state.type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return state.text.data();
}

// One instance with its ports, on the thread that made it.
class Instance
{
public:
    Instance (int which, const LV2_Feature* const* features)
        : descriptor (lv2_descriptor (static_cast<uint32_t> (which))), layout (*quorvel::lv2::layoutFor (descriptor->URI))
    {
        handle = descriptor->instantiate (descriptor, which == 0 ? 48000.0 : 44100.0, "/nowhere/", features);
        if (handle == nullptr)
            return;
        controls.fill (std::nanf ("")); // no setting: each parameter keeps its own
        for (int p = 0; p < parameters; ++p)
            descriptor->connect_port (handle, layout.parameter (p), &controls[static_cast<std::size_t> (p)]);
        events.atom = { static_cast<uint32_t> (sizeof (LV2_Atom_Sequence_Body)), 0 };
        descriptor->connect_port (handle, layout.events(), &events);
        descriptor->connect_port (handle, layout.enabled(), &enabled);
        for (int c = 0; c < layout.channels; ++c)
        {
            descriptor->connect_port (handle, layout.audioIn (c), in[static_cast<std::size_t> (c)].data());
            descriptor->connect_port (handle, layout.audioOut (c), out[static_cast<std::size_t> (c)].data());
        }
        descriptor->activate (handle);
    }

    ~Instance() { cleanup(); }

    void cleanup()
    {
        if (handle == nullptr)
            return;
        descriptor->deactivate (handle);
        descriptor->cleanup (handle);
        handle = nullptr;
    }

    // A few blocks of a plucked-ish burst; true when the output is finite.
    bool play()
    {
        for (int c = 0; c < layout.channels; ++c)
            for (std::size_t i = 0; i < in[0].size(); ++i)
                in[static_cast<std::size_t> (c)][i] = i < 16 ? 0.8f : 0.0f;
        bool finite = true;
        for (int b = 0; b < 3; ++b)
        {
            descriptor->run (handle, 64);
            for (int c = 0; c < layout.channels; ++c)
                for (const auto v : out[static_cast<std::size_t> (c)])
                    finite = finite && std::isfinite (v);
        }
        return finite;
    }

    bool storeAndRestore()
    {
        const auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        State state;
        return iface->save (handle, keep, &state, LV2_STATE_IS_POD, nullptr) == LV2_STATE_SUCCESS
               && iface->restore (handle, give, &state, 0, nullptr) == LV2_STATE_SUCCESS;
    }

    const LV2_Descriptor* descriptor;
    const quorvel::lv2::Layout& layout;
    LV2_Handle handle = nullptr;

private:
    std::array<float, parameters> controls {};
    LV2_Atom_Sequence events {};
    float enabled = 1.0f;
    std::array<std::array<float, 64>, 2> in {}, out {};
};

// Our UI on an instance, in a window of its own, this thread as its UI thread.
class OpenUi
{
public:
    explicit OpenUi (Instance& instance)
    {
        access = { LV2_INSTANCE_ACCESS_URI, instance.handle };
        const LV2_Feature* features[] = { &access, nullptr };
        handle = ui->instantiate (ui, instance.descriptor->URI, "/nowhere/", write, this, &widget, features);
        if (handle != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    }

    ~OpenUi() { cleanup(); }

    void cleanup()
    {
        if (handle != nullptr)
            ui->cleanup (handle);
        handle = nullptr;
    }

    int tick() { return idle->idle (handle); }

    const LV2UI_Descriptor* ui = lv2ui_descriptor (0);
    LV2UI_Handle handle = nullptr;

private:
    static void write (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}

    LV2_Feature access {};
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};

struct Tally
{
    std::mutex lock;
    std::vector<std::string> faults;
    void fault (const std::string& what)
    {
        const std::lock_guard<std::mutex> hold (lock);
        faults.push_back (what);
    }
};

// One host thread's work: `rounds` instances, every other one with its UI.
void hostThread (int thread, int rounds, SharedMap& map, Tally& tally)
{
    LV2_Feature mapFeature { LV2_URID__map, &map.map };
    const LV2_Feature* features[] = { &mapFeature, nullptr };
    for (int round = 0; round < rounds; ++round)
    {
        const auto name = "thread " + std::to_string (thread) + " round " + std::to_string (round);
        Instance instance ((thread + round) % 2, features);
        if (instance.handle == nullptr)
        {
            tally.fault (name + ": no instance");
            continue;
        }
        if (! instance.play())
            tally.fault (name + ": output not finite");
        if (! instance.storeAndRestore())
            tally.fault (name + ": state did not round-trip");
        if (round % 2 == 1)
            continue;

        OpenUi ui (instance);
        if (ui.handle == nullptr)
        {
            tally.fault (name + ": no UI");
            continue;
        }
        ui.tick();
        instance.play();
        if (round % 4 == 0)
        {
            ui.cleanup(); // the UI first, as most hosts close it
            instance.cleanup();
        }
        else
        {
            instance.cleanup(); // the instance first: its UI must ask to close
            if (ui.tick() != 1)
                tally.fault (name + ": a UI without its instance did not ask to close");
            ui.cleanup();
        }
    }
}

TEST (Lv2Threads, InstancesMadeRunAndFreedOnSeveralThreadsAtOnceWithTheirUi)
{
    constexpr int threads = 3, rounds = 8;
    SharedMap map;
    Tally tally;
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t)
        hosts.emplace_back (hostThread, t, rounds, std::ref (map), std::ref (tally));
    for (auto& h : hosts)
        h.join();
    EXPECT_TRUE (tally.faults.empty()) << ::testing::PrintToString (tally.faults);
}

// A host may exit without cleaning up what it made (a quick quit, a crash
// handler): the framework's thread still running must not turn that exit
// into an abort. In a process of its own. The framework's thread does run on
// while the library's static objects are destroyed, as any framework
// plug-in's message thread does; the thread sanitizer reports that, so the
// test is not for its build.
[[noreturn]] void exitWithAnInstanceAndItsUiAlive()
{
    static SharedMap map;
    static LV2_Feature mapFeature { LV2_URID__map, &map.map };
    static const LV2_Feature* features[] = { &mapFeature, nullptr };
    auto* instance = new Instance (0, features);
    instance->play();
    auto* ui = new OpenUi (*instance);
    ui->tick();
    std::exit (0);
}

TEST (Lv2Threads, AHostThatExitsWithAnInstanceAndItsUiAliveExitsCleanly)
{
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the framework's thread outlives the static objects at exit";
 #endif
#endif
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (exitWithAnInstanceAndItsUiAlive(), ::testing::ExitedWithCode (0), "");
}

} // namespace
