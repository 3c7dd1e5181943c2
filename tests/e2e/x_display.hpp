#pragma once
// One connection to an X display for the screen helpers (x_screen.cpp) and the XEmbed
// tray (xembed_tray.cpp). Includes Xlib, whose macros (Window, None, Bool, ...) clash
// with other code: include it in those sources only.

#include <X11/Xlib.h>

#include <mutex>
#include <string>

namespace corbelwick::test {

// The program's windows come and go while a test walks them: a window can vanish between
// the tree query that lists it and the next request about it. Xlib's own handler ends the
// whole test process on that error; this one lets the request fail, and the walk reads
// the window as gone.
inline int let_requests_fail(Display*, XErrorEvent*) { return 0; }

struct XDisplay {
    explicit XDisplay(std::string const& name) : display(XOpenDisplay(name.c_str())) {
        static std::once_flag handler;
        std::call_once(handler, [] { XSetErrorHandler(let_requests_fail); });
    }
    ~XDisplay() {
        if (display) XCloseDisplay(display);
    }
    XDisplay(XDisplay const&) = delete;
    XDisplay& operator=(XDisplay const&) = delete;

    Display* display;
};

}  // namespace corbelwick::test
