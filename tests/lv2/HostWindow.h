// A plain X window of a test's own, as a host's toolkit makes one to embed a
// plug-in's UI in: on a display connection of its own, made with Xlib alone
// (no framework, no window manager needed). Kept apart from the tests'
// sources: Xlib's header defines macros (Status, Bool, None) that theirs use.
#pragma once

namespace quorvel::test
{

class HostWindow
{
public:
    HostWindow (int width, int height);
    ~HostWindow();
    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    bool ready() const { return window != 0; }
    // The window as LV2's ui:parent carries it.
    void* id() const { return reinterpret_cast<void*> (window); }
    // Waits until the X server has handled every request of this connection.
    void sync();

private:
    void* display = nullptr;
    unsigned long window = 0;
};

// Xlib's error handling as a host leaves it: `ignoring` installs a handler
// that drops every error (most hosts do), `defaults` puts Xlib's own back,
// which ends the process at the first error on any display.
void ignoreXErrors();
void defaultXErrors();

} // namespace quorvel::test
