// The framework's message loop for the plug-ins and their UI. Apart from the
// rest: the X headers it needs define names (Status, Bool, None) that the
// processor's and LV2's headers use.
#include "MessageThread.h"

#include "MessageLoop.h"

namespace quorvel::lv2
{

struct MessageLoopThread::Thread
{
    juce::SharedResourcePointer<MessageThread> thread;
};

MessageLoopThread::MessageLoopThread() : running (std::make_unique<Thread>()) {}
MessageLoopThread::~MessageLoopThread() = default;

struct MessagesOnThisThread::Loop
{
    juce::SharedResourcePointer<HostDrivenEventLoop> loop;
};

MessagesOnThisThread::MessagesOnThisThread() : taken (std::make_unique<Loop>()) {}
MessagesOnThisThread::~MessagesOnThisThread() = default;
void MessagesOnThisThread::dispatch() { taken->loop->processPendingEvents(); }

} // namespace quorvel::lv2
