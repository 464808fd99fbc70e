// The built VST3 in a host of the format's own interfaces that minds when the
// plug-in calls it back.
//
// A host is entitled to hold its locks while it sets a parameter, changes the
// program or hands the plug-in a state, and a plug-in that calls back into it
// from within such a call (restartComponent, performEdit, beginEdit, endEdit)
// can wait for ever on a lock the same call holds. This host records every
// callback that arrives while one of its own calls into the plug-in is still
// running, and keeps its own copy of every value, learned only as a host
// learns them (its own sets, performEdit, and the values it reads back after
// restartComponent), so that it also sees whether the news arrives at all.
//
// It opens the plug-in's editor in a window of its own and runs the
// plug-in's events from its run loop, as a host with the editor open does:
// the framework's wrapper then takes the host's thread for its message
// thread, the one where the wrapper answers a parameter move on the spot.
#include "HostWindow.h"
#include "ParameterTable.h"
#include "PresetHome.h"
#include "PresetTable.h"
#include "ScratchFolder.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

namespace Steinberg
{
// The interfaces the SDK's own sources leave undefined.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (Linux::IRunLoop)
DEF_CLASS_IID (Linux::IEventHandler)
DEF_CLASS_IID (Linux::ITimerHandler)
} // namespace Steinberg

namespace
{

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

bool same (const TUID a, const FUID& b) { return FUnknownPrivate::iidEqual (a, b.toTUID()); }

// The stub's objects live as long as the test that makes them: counting
// references would prove nothing here.
#define QUORVEL_STUB_REFERENCES                      \
    uint32 PLUGIN_API addRef() override { return 1; } \
    uint32 PLUGIN_API release() override { return 1; }

std::string text (const Vst::String128 s)
{
    std::string out;
    for (int i = 0; i < 128 && s[i] != 0; ++i)
        out += s[i] < 128 ? static_cast<char> (s[i]) : '?';
    return out;
}

// A state as the host keeps it: bytes in memory.
class Stream : public IBStream
{
public:
    std::vector<char> bytes;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = same (iid, IBStream::iid) || same (iid, FUnknown::iid) ? this : nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    QUORVEL_STUB_REFERENCES

    tresult PLUGIN_API read (void* buffer, int32 count, int32* done) override
    {
        const auto n = std::max<int64> (0, std::min<int64> (count, static_cast<int64> (bytes.size()) - at));
        std::memcpy (buffer, bytes.data() + at, static_cast<std::size_t> (n));
        at += n;
        if (done != nullptr)
            *done = static_cast<int32> (n);
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 count, int32* done) override
    {
        if (count < 0)
            return kInvalidArgument;
        if (bytes.size() < static_cast<std::size_t> (at + count))
            bytes.resize (static_cast<std::size_t> (at + count));
        std::memcpy (bytes.data() + at, buffer, static_cast<std::size_t> (count));
        at += count;
        if (done != nullptr)
            *done = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 position, int32 mode, int64* result) override
    {
        const auto from = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? at : static_cast<int64> (bytes.size());
        if (from + position < 0)
            return kResultFalse;
        at = from + position;
        if (result != nullptr)
            *result = at;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* position) override
    {
        *position = at;
        return kResultOk;
    }
    void rewind() { at = 0; }

    // The plain value the saved state gives parameter `id`, or NaN.
    double value (const char* id) const
    {
        const std::string all (bytes.begin(), bytes.end());
        const auto key = std::string ("id=\"") + id + "\" value=\"";
        const auto found = all.find (key);
        return found == std::string::npos ? std::nan ("") : std::atof (all.c_str() + found + key.size());
    }

private:
    int64 at = 0;
};

class Application : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = same (iid, Vst::IHostApplication::iid) || same (iid, FUnknown::iid) ? this : nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    QUORVEL_STUB_REFERENCES

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* ours = "Reentry stub";
        for (int i = 0;; ++i)
            if ((name[i] = static_cast<Vst::TChar> (ours[i])) == 0)
                return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

// The host's side of the plug-in's calls back.
class Handler : public Vst::IComponentHandler
{
public:
    Vst::IEditController* controller = nullptr;

    // The host's call into the plug-in running now, or null.
    const char* inside = nullptr;
    // While `inside` runs, the one callback its call may bring (0: none).
    int32 allowedRestart = 0;
    int allowedRestarts = 0;
    // Every callback that came while a call of the host's was running.
    std::vector<std::string> reentries;

    // The values as the host knows them.
    std::map<Vst::ParamID, Vst::ParamValue> known;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = same (iid, Vst::IComponentHandler::iid) || same (iid, FUnknown::iid) ? this : nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    QUORVEL_STUB_REFERENCES

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override
    {
        entered ("beginEdit", name (id));
        return kResultOk;
    }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        entered ("performEdit", name (id));
        known[id] = value;
        return kResultOk;
    }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override
    {
        entered ("endEdit", name (id));
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (inside != nullptr && flags == allowedRestart && allowedRestarts < 1)
            ++allowedRestarts;
        else
            entered ("restartComponent", "flags " + std::to_string (flags));
        if ((flags & Vst::kParamValuesChanged) != 0)
            readAll();
        return kResultOk;
    }

    void readAll()
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk)
                known[info.id] = controller->getParamNormalized (info.id);
        }
    }

    // Runs `call` as the host's call `name`.
    void call (const char* name, const std::function<void()>& body, int32 restartItMayBring = 0)
    {
        inside = name;
        allowedRestart = restartItMayBring;
        allowedRestarts = 0;
        body();
        inside = nullptr;
        allowedRestart = 0;
    }

private:
    std::string name (Vst::ParamID id) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && info.id == id)
                return text (info.title);
        }
        return std::to_string (id);
    }

    void entered (const char* what, const std::string& about)
    {
        if (inside != nullptr)
            reentries.push_back (std::string (what) + " (" + about + ") within " + inside);
    }
};

// The plug-in window's frame, with the host's run loop: the plug-in's file
// descriptors polled and its timers run on the host's thread.
class Frame : public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (same (iid, IPlugFrame::iid) || same (iid, FUnknown::iid))
            *obj = static_cast<IPlugFrame*> (this);
        else if (same (iid, Linux::IRunLoop::iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else
            *obj = nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    QUORVEL_STUB_REFERENCES

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
    {
        return view->onSize (size);
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(),
                                        [handler] (const Watch& w) { return w.handler == handler; }),
                        handlers.end());
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        timers.push_back ({ handler, std::chrono::milliseconds (ms), Clock::now() });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(),
                                      [handler] (const Timer& t) { return t.handler == handler; }),
                      timers.end());
        return kResultOk;
    }

    // Runs the loop until `done` holds or `longest` has passed; true if it held.
    bool runUntil (const std::function<bool()>& done, std::chrono::milliseconds longest)
    {
        const auto end = Clock::now() + longest;
        while (! done())
        {
            if (Clock::now() >= end)
                return false;
            turn();
        }
        return true;
    }
    void run (std::chrono::milliseconds span)
    {
        runUntil ([] { return false; }, span);
    }

private:
    struct Watch
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point last;
    };

    void turn()
    {
        // The plug-in may change its handlers from within their callbacks.
        const auto watched = handlers;
        std::vector<pollfd> fds;
        for (const auto& w : watched)
            fds.push_back ({ w.fd, POLLIN, 0 });
        ::poll (fds.data(), fds.size(), 5);
        for (std::size_t i = 0; i < fds.size(); ++i)
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                watched[i].handler->onFDIsSet (watched[i].fd);
        const auto due = timers;
        for (const auto& t : due)
            if (Clock::now() - t.last >= t.interval)
            {
                for (auto& mine : timers)
                    if (mine.handler == t.handler)
                        mine.last = Clock::now();
                t.handler->onTimer();
            }
    }

    std::vector<Watch> handlers;
    std::vector<Timer> timers;
};

// The built module, loaded once for the process as a host loads it.
IPluginFactory* factory()
{
    static IPluginFactory* loaded = []() -> IPluginFactory*
    {
        const auto path = std::string (QUORVEL_VST3_BUNDLE) + "/Contents/x86_64-linux/The Quorvel.so";
        auto* module = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return nullptr;
        auto* entry = reinterpret_cast<bool (*) (void*)> (::dlsym (module, "ModuleEntry"));
        auto* get = reinterpret_cast<IPluginFactory* (*) ()> (::dlsym (module, "GetPluginFactory"));
        if (entry == nullptr || get == nullptr || ! entry (module))
            return nullptr;
        return get();
    }();
    return loaded;
}

constexpr double tolerance = 1.0e-4; // of a parameter's range, for a value read back from a saved state
constexpr std::chrono::milliseconds patience { 5000 };

class ReentrantHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (window.ready()) << "no X display";
        auto* f = factory();
        ASSERT_NE (f, nullptr) << "the module did not load";
        PClassInfo info {};
        for (int32 i = 0; i < f->countClasses(); ++i)
            if (f->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                break;
        ASSERT_EQ (f->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
        ASSERT_EQ (component->initialize (&application), kResultOk);
        TUID controllerClass;
        ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);
        ASSERT_EQ (f->createInstance (controllerClass, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)), kResultOk);
        ASSERT_EQ (controller->initialize (&application), kResultOk);
        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint)), kResultOk);
        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint)), kResultOk);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        Stream state;
        ASSERT_EQ (component->getState (&state), kResultOk);
        state.rewind();
        controller->setComponentState (&state);
        handler.controller = controller;
        controller->setComponentHandler (&handler);
        handler.readAll();

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo p {};
            ASSERT_EQ (controller->getParameterInfo (i, p), kResultOk);
            if ((p.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            {
                program = p.id;
                programSteps = p.stepCount;
            }
            else if ((p.flags & Vst::ParameterInfo::kIsReadOnly) == 0)
                parameters.push_back (p.id);
        }
        ASSERT_EQ (programSteps, quorvel::presetCount) << "no program parameter";

        view = controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->setFrame (&frame), kResultOk);
        ASSERT_EQ (view->attached (window.id(), kPlatformTypeX11EmbedWindowID), kResultOk);
        frame.run (std::chrono::milliseconds (200));
    }

    void TearDown() override
    {
        if (view != nullptr)
        {
            view->removed();
            view->setFrame (nullptr);
            view->release();
        }
        if (controller != nullptr)
            controller->setComponentHandler (nullptr);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    // Chooses program `p` (0 for the player's own sound) as a host's preset menu does.
    void choose (int p)
    {
        handler.call ("setParamNormalized (program)",
                      [&] { controller->setParamNormalized (program, static_cast<double> (p) / programSteps); });
        handler.known[program] = static_cast<double> (p) / programSteps;
    }

    Stream saved()
    {
        Stream state;
        component->getState (&state);
        return state;
    }

    // Whether the saved state holds factory preset `index`'s values.
    bool holdsPreset (int index)
    {
        const auto state = saved();
        for (int i = 0; i < quorvel::presetSetCount; ++i)
        {
            const auto p = quorvel::presetSets[i];
            if (p == quorvel::ParameterIndex::touch)
                continue;
            const auto& row = quorvel::parameterTable[p];
            if (! (std::abs (state.value (row.id) - quorvel::presetTable[index].values[i])
                   <= tolerance * (row.maximum - row.minimum)))
                return false;
        }
        return true;
    }

    // Every value the host knows is the plug-in's.
    ::testing::AssertionResult hostKnowsEveryValue()
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo p {};
            controller->getParameterInfo (i, p);
            if (handler.known[p.id] != controller->getParamNormalized (p.id))
                return ::testing::AssertionFailure() << text (p.title) << ": the host holds " << handler.known[p.id]
                                                     << ", the plug-in " << controller->getParamNormalized (p.id);
        }
        return ::testing::AssertionSuccess();
    }

    // Each callback that came within a call, once, with how often it came.
    std::string reentries() const
    {
        std::vector<std::pair<std::string, int>> seen;
        for (const auto& r : handler.reentries)
        {
            const auto found = std::find_if (seen.begin(), seen.end(), [&] (const auto& s) { return s.first == r; });
            if (found == seen.end())
                seen.push_back ({ r, 1 });
            else
                ++found->second;
        }
        std::string all;
        for (const auto& [r, times] : seen)
            all += r + (times > 1 ? " (" + std::to_string (times) + " times)" : std::string()) + "\n";
        return all;
    }

    quorvel::test::HostWindow window { 1100, 800 };
    Application application;
    Handler handler;
    Frame frame;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    IPlugView* view = nullptr;
    Vst::ParamID program = Vst::kNoParamId;
    int32 programSteps = 0;
    std::vector<Vst::ParamID> parameters; // every one the host may set, but the program
};

TEST_F (ReentrantHost, EveryParameterTheHostSetsIsAnsweredAfterItsCall)
{
    for (const auto id : parameters)
    {
        const auto value = handler.known[id] < 0.5 ? 0.8 : 0.2;
        handler.call ("setParamNormalized", [&] { controller->setParamNormalized (id, value); });
        handler.known[id] = value;
    }
    frame.run (std::chrono::milliseconds (300));
    EXPECT_EQ (reentries(), "");
    EXPECT_TRUE (hostKnowsEveryValue());
}

TEST_F (ReentrantHost, EveryProgramFromTheHostsMenuIsAppliedAndReportedAfterItsCall)
{
    for (int p = 1; p <= quorvel::presetCount; ++p)
    {
        SCOPED_TRACE (quorvel::presetTitle (p - 1));
        choose (p);
        EXPECT_TRUE (frame.runUntil ([&] { return holdsPreset (p - 1) && hostKnowsEveryValue(); }, patience))
            << "the preset was not applied, or the host never heard of its values";
        frame.run (std::chrono::milliseconds (50));
        EXPECT_TRUE (hostKnowsEveryValue());
        EXPECT_EQ (controller->getParamNormalized (program), static_cast<double> (p) / programSteps);
    }

    // Program 0, the player's own sound, changes nothing.
    choose (0);
    frame.run (std::chrono::milliseconds (200));
    EXPECT_TRUE (holdsPreset (quorvel::presetCount - 1));

    // Two programs chosen before the plug-in had its turn: the second one counts.
    choose (2);
    choose (5);
    EXPECT_TRUE (frame.runUntil ([&] { return holdsPreset (4); }, patience));
    frame.run (std::chrono::milliseconds (50));
    EXPECT_TRUE (hostKnowsEveryValue());

    // The program list offers no other way to change the program.
    Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (controller->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)), kResultOk);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.programCount, 1 + quorvel::presetCount);
    handler.call ("setUnitProgramData", [&] { units->setUnitProgramData (list.id, 3, nullptr); });
    handler.call ("selectUnit", [&] { units->selectUnit (Vst::kRootUnitId); });
    units->release();
    frame.run (std::chrono::milliseconds (100));

    EXPECT_EQ (reentries(), "");
}

TEST_F (ReentrantHost, AStateTheHostLoadsIsReportedAfterItsCall)
{
    // A session saved with "Electric Jab" chosen, loaded over another preset.
    choose (4);
    ASSERT_TRUE (frame.runUntil ([&] { return holdsPreset (3); }, patience));
    auto session = saved();
    choose (2);
    ASSERT_TRUE (frame.runUntil ([&] { return holdsPreset (1); }, patience));
    frame.run (std::chrono::milliseconds (50));
    handler.reentries.clear();

    session.rewind();
    handler.call ("setState", [&] { EXPECT_EQ (component->setState (&session), kResultTrue); });
    // The host hears of the program the state brings, once its call is over.
    EXPECT_TRUE (frame.runUntil ([&] { return handler.known[program] == 4.0 / programSteps; }, patience))
        << "the host never heard of the state's program";
    session.rewind();
    // The framework's controller answers setComponentState with a
    // restartComponent of its own, the one callback a host expects there.
    handler.call ("setComponentState", [&] { controller->setComponentState (&session); }, Vst::kParamValuesChanged);
    frame.run (std::chrono::milliseconds (300));

    EXPECT_EQ (reentries(), "");
    EXPECT_TRUE (holdsPreset (3));
    EXPECT_TRUE (hostKnowsEveryValue());
    EXPECT_EQ (handler.known[program], 4.0 / programSteps);
}

} // namespace

int main (int argc, char** argv)
{
    // The editor and the presets of one's own stay out of the real home.
    const auto home = quorvel::test::makeScratchFolder ("quorvel-vst3-reentry");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    PresetHome presets;
    quorvel::test::ignoreXErrors();
    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}
