// The framework's thread for the plug-ins and their UI. Apart from the rest:
// the X headers it needs define names (Status, Bool, None) that the
// processor's and LV2's headers use.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Framework.h"

#include <dlfcn.h>

#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quorvel::lv2
{
namespace
{

// While it lives, X errors on the framework's display are dropped (as the
// framework's own standalone handler does) and all others reach the handler
// the host had. Holds libX11 open meanwhile, so that the handler it put back
// on leaving is still there to be put back.
class XErrors
{
public:
    using Handler = int (*) (::Display*, XErrorEvent*);
    using SetHandler = Handler (*) (Handler);

    ~XErrors()
    {
        if (library == nullptr)
            return;
        if (set != nullptr)
        {
            // Put back the host's handler, unless someone replaced ours since.
            const auto current = set (hosts);
            if (current != &dropOurs)
                set (current);
        }
        ours.store (nullptr);
        dlclose (library);
    }

    void keep (::Display* display)
    {
        if (display == nullptr || library != nullptr)
            return;
        library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr)
            return;
        set = reinterpret_cast<SetHandler> (dlsym (library, "XSetErrorHandler"));
        if (set == nullptr)
            return;
        ours.store (display);
        hosts = set (&dropOurs);
    }

private:
    static int dropOurs (::Display* display, XErrorEvent* event)
    {
        if (display == ours.load() || hosts == nullptr)
            return 0;
        return hosts (display, event);
    }

    static inline std::atomic<::Display*> ours { nullptr };
    static inline Handler hosts = nullptr;
    void* library = nullptr;
    SetHandler set = nullptr;
};

void runFramework (std::promise<void>& started)
{
    XErrors errors; // outlives the framework: closing its display may report errors too
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        auto* messages = juce::MessageManager::getInstance();
        messages->setCurrentThreadAsMessageThread();
        if (auto* windows = juce::XWindowSystem::getInstance())
            errors.keep (windows->getDisplay());
        started.set_value();
        messages->runDispatchLoop();
    }
}

struct Shared
{
    std::mutex lock; // held while the users are counted and the thread starts or ends
    int users = 0;
    std::thread thread;
};

// Never destroyed: a host may exit with instances still alive, and the end
// of a running thread's std::thread would end the process with an abort.
Shared& shared()
{
    static auto& instance = *new Shared;
    return instance;
}

} // namespace

Framework::Framework()
{
    auto& s = shared();
    const std::lock_guard<std::mutex> hold (s.lock);
    if (s.users == 0)
    {
        std::promise<void> started;
        auto ready = started.get_future();
        s.thread = std::thread (runFramework, std::ref (started));
        ready.wait();
    }
    ++s.users;
}

Framework::~Framework()
{
    auto& s = shared();
    const std::lock_guard<std::mutex> hold (s.lock);
    if (--s.users > 0)
        return;
    // The loop is stopped from its own thread: the framework's stop marks
    // itself stopped after it has posted the end, which its thread may have
    // reached already, and deleted the message manager with it.
    try
    {
        call ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    }
    catch (...)
    {
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }
    s.thread.join();
}

void Framework::call (const std::function<void()>& work)
{
    struct Job
    {
        const std::function<void()>& work;
        std::exception_ptr failed;
        bool ran = false;
    } job { work, {}, false };

    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr)
        throw std::runtime_error ("the framework is not running");
    messages->callFunctionOnMessageThread (
        [] (void* data) -> void*
        {
            auto& j = *static_cast<Job*> (data);
            j.ran = true;
            try
            {
                j.work();
            }
            catch (...)
            {
                j.failed = std::current_exception();
            }
            return nullptr;
        },
        &job);
    if (job.failed)
        std::rethrow_exception (job.failed);
    if (! job.ran)
        throw std::runtime_error ("the framework's thread did not take the work");
}

bool Framework::here()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

} // namespace quorvel::lv2
