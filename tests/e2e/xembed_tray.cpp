#include "xembed_tray.hpp"

#include "x_display.hpp"

#include "support/wait.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <string>

namespace corbelwick::test {

namespace {

constexpr long kRequestDock = 0;       // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kEmbeddedNotify = 0;    // XEMBED_EMBEDDED_NOTIFY
constexpr int kPollMs = 50;

}  // namespace

XEmbedTray::XEmbedTray(std::string const& display) : display_(display) {
    thread_ = std::thread([this] { serve(); });
    // Serving, or given up, before the test goes on: a program started next finds it.
    test_support::wait_until([&] { return ready_.load(); });
}

XEmbedTray::~XEmbedTray() {
    stop_ = true;
    thread_.join();
}

bool XEmbedTray::docked() const {
    return test_support::wait_until([&] { return docked_.load() > 0; });
}

void XEmbedTray::serve() {
    XDisplay x(display_);
    Display* d = x.display;
    if (!d) {
        ready_ = true;
        return;
    }
    int const screen = DefaultScreen(d);
    Window const root = RootWindow(d, screen);
    Atom const selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    Atom const opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    Atom const xembed = XInternAtom(d, "_XEMBED", False);
    Atom const orientation = XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False);

    // The panel: a strip in the screen's corner that the icons are docked into.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window const tray = XCreateWindow(d, root, 0, 0, 128, 32, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect, &attributes);
    long horizontal = 0;
    XChangeProperty(d, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&horizontal), 1);
    XMapWindow(d, tray);
    XSetSelectionOwner(d, selection, tray, CurrentTime);
    serving_ = XGetSelectionOwner(d, selection) == tray;
    if (serving_) {
        // Clients that started before it learn of the tray from this message on the root.
        XEvent announce{};
        announce.xclient.type = ClientMessage;
        announce.xclient.window = root;
        announce.xclient.message_type = XInternAtom(d, "MANAGER", False);
        announce.xclient.format = 32;
        announce.xclient.data.l[0] = CurrentTime;
        announce.xclient.data.l[1] = long(selection);
        announce.xclient.data.l[2] = long(tray);
        XSendEvent(d, root, False, StructureNotifyMask, &announce);
    }
    XSync(d, False);
    ready_ = true;

    int x_offset = 0;
    while (!stop_ && serving_) {
        pollfd wait{ConnectionNumber(d), POLLIN, 0};
        if (XPending(d) == 0) ::poll(&wait, 1, kPollMs);
        while (XPending(d) > 0) {
            XEvent event{};
            XNextEvent(d, &event);
            if (event.type != ClientMessage || event.xclient.message_type != opcode ||
                event.xclient.data.l[1] != kRequestDock)
                continue;
            auto const icon = Window(event.xclient.data.l[2]);
            XReparentWindow(d, icon, tray, x_offset, 0);
            XMapWindow(d, icon);
            XEvent notify{};
            notify.xclient.type = ClientMessage;
            notify.xclient.window = icon;
            notify.xclient.message_type = xembed;
            notify.xclient.format = 32;
            notify.xclient.data.l[0] = CurrentTime;
            notify.xclient.data.l[1] = kEmbeddedNotify;
            notify.xclient.data.l[3] = long(tray);
            XSendEvent(d, icon, False, NoEventMask, &notify);
            XSync(d, False);
            x_offset += 32;
            ++docked_;
        }
    }
    XDestroyWindow(d, tray);
    XSync(d, False);
}

}  // namespace corbelwick::test
