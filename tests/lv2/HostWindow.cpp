/*
 * Creates and maps a black X window; if no display opens, both members stay zero, so ready() is
 * false and sync() and destruction do nothing.
 */
#include "HostWindow.h"

#include <X11/Xlib.h>

namespace quorvel::test
{

HostWindow::HostWindow (int width, int height)
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    display = d;
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, static_cast<unsigned> (width),
                                  static_cast<unsigned> (height), 0, BlackPixel (d, DefaultScreen (d)),
                                  BlackPixel (d, DefaultScreen (d)));
    XMapWindow (d, window);
    // Xlib buffers requests: without this round trip another connection could use the window's id
    // before the server knows it.
    XSync (d, False);
}

HostWindow::~HostWindow()
{
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return;
    if (window != 0)
        XDestroyWindow (d, window);
    XCloseDisplay (d);
}

void HostWindow::sync()
{
    if (display != nullptr)
        XSync (static_cast<Display*> (display), False);
}

void ignoreXErrors()
{
    // The handler is process-wide, and Xlib ignores its return value.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

void defaultXErrors()
{
    XSetErrorHandler (nullptr);
}

} // namespace quorvel::test
