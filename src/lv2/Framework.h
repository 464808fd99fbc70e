// The framework's shared state (its message manager, timers, windows) for
// every instance of the plug-ins and their UI in one host process, on one
// thread of its own.
//
// A host may make and free instances on any of its threads, several at once,
// while its UI thread shows our editor and the framework's timers fire. The
// framework is not made for that: its initialiser count is a plain int, its
// message loop belongs to one thread at a time, and a timer whose object is
// destroyed on another thread fires into freed memory. So all of it lives on
// one thread, ours: started when the first instance of the plug-ins or their
// UI appears, ended when the last goes (counted under one lock). Everything
// that makes, changes or destroys a framework object of the plug-in (the
// processor, its parameter state and timers, the editor) runs there, through
// `call`, while the host's thread waits: never beside a timer.
//
// That thread never calls the host or waits for it (what the host must hear
// is queued for its own threads), so a host that holds its locks while it
// calls us cannot deadlock with it.
//
// It also keeps the X server's errors on the framework's own display from
// ending a host that left Xlib's default handler in place: on a bare display
// (no window manager) the editor's window asks for atoms that do not exist.
// Errors on every other display still go to the host's handler.
#pragma once

#include <functional>

namespace quorvel::lv2
{

class Framework
{
public:
    // One more user: the first starts the thread and the framework on it.
    Framework();
    // One fewer: the last ends both. Never on the framework's own thread.
    ~Framework();
    Framework (const Framework&) = delete;
    Framework& operator= (const Framework&) = delete;

    // Runs `work` on the framework's thread and returns once it has (at once
    // when called there). What `work` throws is thrown here; so is
    // std::runtime_error if the framework cannot take the work. Only while a
    // Framework lives.
    static void call (const std::function<void()>& work);

    // True on the framework's thread.
    static bool here();
};

} // namespace quorvel::lv2
