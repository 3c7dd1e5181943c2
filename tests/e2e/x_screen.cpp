#include "x_screen.hpp"

#include "x_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <functional>
#include <vector>

namespace corbelwick::test {

namespace {

// An XEmbed client, such as a tray icon (which bears the program's name as its title):
// no window manager treats it as a window of its own.
bool is_embedded_client(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, window, XInternAtom(display, "_XEMBED_INFO", False), 0, 2, False,
                                    AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                 type != 0;
    if (data) XFree(data);
    return found;
}

std::optional<Window> find_titled(Display* display, Window window, std::string const& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        bool match = title == name;
        XFree(name);
        if (match && !is_embedded_client(display, window)) return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = find_titled(display, children[i], title);
    if (children) XFree(children);
    return found;
}

int count_shown(Display* display, Window window, std::string const& title) {
    int count = 0;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        XWindowAttributes attributes{};
        if (title == name && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            ++count;
        XFree(name);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned children_count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &children_count)) return count;
    for (unsigned i = 0; i < children_count; ++i) count += count_shown(display, children[i], title);
    if (children) XFree(children);
    return count;
}

}  // namespace

std::optional<WindowClass> window_class(std::string const& display, std::string const& title) {
    XDisplay x(display);
    if (!x.display) return std::nullopt;
    auto window = find_titled(x.display, DefaultRootWindow(x.display), title);
    if (!window) return std::nullopt;
    XClassHint hint{};
    if (!XGetClassHint(x.display, *window, &hint)) return std::nullopt;
    WindowClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return found;
}

int shown_windows(std::string const& display, std::string const& title) {
    XDisplay x(display);
    if (!x.display) return 0;
    return count_shown(x.display, DefaultRootWindow(x.display), title);
}

namespace {

// Calls `seen` with the coordinates of each screen pixel that has exactly `rgb`; false
// when the display cannot be read.
bool each_pixel_of(Display* display, std::uint32_t rgb, std::function<void(int, int)> const& seen) {
    if (!display) return false;
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image =
        XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return false;
    for (int y = 0; y < image->height; ++y)
        for (int x_ = 0; x_ < image->width; ++x_)
            if ((XGetPixel(image, x_, y) & 0xFFFFFF) == rgb) seen(x_, y);
    XDestroyImage(image);
    return true;
}

std::optional<std::size_t> count_of(Display* display, std::uint32_t rgb) {
    std::size_t count = 0;
    if (!each_pixel_of(display, rgb, [&](int, int) { ++count; })) return std::nullopt;
    return count;
}

}  // namespace

std::optional<std::size_t> count_screen_pixels(std::string const& display, std::uint32_t rgb) {
    XDisplay x(display);
    return count_of(x.display, rgb);
}

ScreenReader::ScreenReader(std::string const& display) : x_(std::make_unique<XDisplay>(display)) {}

ScreenReader::~ScreenReader() = default;

std::optional<std::size_t> ScreenReader::count_pixels(std::uint32_t rgb) { return count_of(x_->display, rgb); }

bool ScreenReader::click(int x, int y) {
    Display* display = x_->display;
    if (!display) return false;
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return true;
}

std::optional<std::pair<int, int>> ScreenReader::find_colour(std::uint32_t rgb) {
    long long x_sum = 0, y_sum = 0, count = 0;
    each_pixel_of(x_->display, rgb, [&](int x, int y) {
        x_sum += x;
        y_sum += y;
        ++count;
    });
    if (count == 0) return std::nullopt;
    return std::make_pair(int(x_sum / count), int(y_sum / count));
}

bool request_window_close(std::string const& display, std::string const& title) {
    XDisplay x(display);
    if (!x.display) return false;
    auto window = find_titled(x.display, DefaultRootWindow(x.display), title);
    if (!window) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display, *window, False, NoEventMask, &event);
    XFlush(x.display);
    return true;
}

bool press_mnemonic(std::string const& display, std::string const& title, char key) {
    XDisplay x(display);
    if (!x.display) return false;
    auto window = find_titled(x.display, DefaultRootWindow(x.display), title);
    if (!window) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.display, *window, &attributes) || attributes.map_state != IsViewable) return false;
    XSetInputFocus(x.display, *window, RevertToParent, CurrentTime);
    KeyCode alt = XKeysymToKeycode(x.display, XK_Alt_L);
    KeyCode letter = XKeysymToKeycode(x.display, XStringToKeysym(std::string(1, key).c_str()));
    XTestFakeKeyEvent(x.display, alt, True, CurrentTime);
    XTestFakeKeyEvent(x.display, letter, True, CurrentTime);
    XTestFakeKeyEvent(x.display, letter, False, CurrentTime);
    XTestFakeKeyEvent(x.display, alt, False, CurrentTime);
    XSync(x.display, False);
    return true;
}

}  // namespace corbelwick::test
