// The framework's message loop as the LV2 plug-ins and their UI run it.
// Kept free of the framework's headers: its source needs the X headers,
// whose macros (Status, Bool, None) would break the processor's and LV2's.
#pragma once

#include <memory>

namespace quorvel::lv2
{

// While one of these lives, the framework's message loop runs on the thread
// that made it, and only when that thread calls dispatch: a host's UI thread
// while our UI is open (the idle callback dispatches), or a test's thread.
class MessagesOnThisThread
{
public:
    MessagesOnThisThread();
    ~MessagesOnThisThread();
    void dispatch();

private:
    struct Loop;
    std::unique_ptr<Loop> taken;
};

// The framework's message loop on a thread of its own, while no UI drives it
// (its timers and asynchronous updates need one); a UI that opens takes it
// over on the host's UI thread.
class MessageLoopThread
{
public:
    MessageLoopThread();
    ~MessageLoopThread();

private:
    struct Thread;
    std::unique_ptr<Thread> running;
};

} // namespace quorvel::lv2
