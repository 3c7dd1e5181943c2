#pragma once
// One window of the window shell and the handlers a window is built with.
//
// Thread safety: every method may be called from any thread. The real shell marshals
// each call to the main thread and waits for its result; a call made on the main thread
// (from a handler, a synchronous command) runs at once. Handlers are always called on
// the main thread, one at a time, without any lock of the shell held, so a handler may
// call back into the shell.
//
// Every operation answers success or an error whose text is shown as it stands (the
// window system's own wording). After a window is destroyed every operation fails with
// "window not found" style texts and the shell no longer finds it by label.

#include "common/result.hpp"
#include "common/url/url.hpp"
#include "platform/types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::platform {

class Window;

enum class NavigationDecision { allow, block };

enum class WindowEventKind { close_requested, destroyed, focused, unfocused, moved, resized };

// A window event as handlers see it. For a close request a handler may call
// prevent_close(); the window then stays open. Other kinds ignore it.
class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

// A navigation handler's answer for the top-level frame: whether it may go there, and
// what follows when it is indeed the top-level frame that navigates (a URL handed to the
// browser, a deep link, a window closed). An embedded frame's navigation is not the
// window's: it loads in place and `top_level_effect` does not run for it.
struct NavigationVerdict {
    NavigationVerdict(NavigationDecision decision, std::function<void()> effect = {})
        : decision(decision), top_level_effect(std::move(effect)) {}
    NavigationDecision decision;
    std::function<void()> top_level_effect;
};

// Called before every navigation that the page or the user starts; the window's first
// URL and Window::navigate() are the program's own and not consulted. Shells that cannot
// tell an embedded frame's navigation apart in advance ask about those too: the handler
// must answer without acting and leave its actions to `top_level_effect`, which runs
// only once the navigation proves to be the top-level frame's.
using NavigationHandler = std::function<NavigationVerdict(Url const& target)>;

// Why the top-level frame could not load a page: the network's side of it.
enum class LoadFailureKind {
    name_not_resolved,   // the host name has no address (no network yet, no DNS)
    connection_refused,  // the host answered that nothing listens at the port
    unreachable,         // no route to the host or its network
    timed_out,
    other,               // another failure of the connection (the detail says which)
};

struct LoadFailure {
    Url target;
    LoadFailureKind kind = LoadFailureKind::other;
    std::string detail;  // the system's own words
};

// A page the program made, shown in place of one that could not load, and the page to
// load again once the service may be reachable.
struct OwnPage {
    std::string html;
    Url retry;
};

// Called when the top-level frame cannot reach the page it was loading (a failure of the
// network, never a refusal by the program or an answer of the server). nullopt leaves
// the shell's own error page. A page answered is shown with no URL of the web (it runs
// with an opaque origin, so no capability ever admits a call of it), and the window
// loads `retry` by itself, as the program's own navigation, as soon as the system says
// the network came back and at growing intervals until a page is shown again; a link of
// the page itself is judged like any navigation.
using LoadFailedHandler = std::function<std::optional<OwnPage>(LoadFailure const& failure)>;
// Called when the page asks for a new window (target=_blank, window.open); answering
// false denies it. The shell never opens a second web view by itself.
using NewWindowHandler = std::function<bool(Url const& target)>;
// Called whenever the page's document title changes.
using TitleHandler = std::function<void(std::string const& title)>;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

// Everything a window is built from. Scripts run in the top-level frame of every page,
// before the page's own scripts, never in embedded frames; in this order.
struct WindowSpec {
    WindowConfig config;
    std::vector<std::string> init_scripts;
    NavigationHandler on_navigation;  // empty: every navigation is allowed
    NewWindowHandler on_new_window;   // empty: every new window is denied
    TitleHandler on_title_changed;
    WindowEventHandler on_window_event;
    LoadFailedHandler on_load_failed;  // empty: the shell's own error page
};

class Window {
public:
    virtual ~Window() = default;

    virtual std::string const& label() const = 0;

    // The URL the top-level frame shows now.
    virtual Result<Url> url() const = 0;

    virtual Result<double> scale_factor() const = 0;
    // Top-left corner of the frame, and the frame's and the content's sizes.
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<PhysicalSize> outer_size() const = 0;
    virtual Result<PhysicalSize> inner_size() const = 0;
    // The monitor the window is on; nullopt when the window system cannot tell.
    virtual Result<std::optional<Monitor>> current_monitor() const = 0;
    virtual Result<bool> is_fullscreen() const = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<bool> is_visible() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    // Starts moving the window with the pointer (the press that began it must be live).
    virtual Result<void> start_dragging() = 0;
    virtual Result<void> set_title(std::string const& title) = 0;
    virtual Result<void> set_position(PhysicalPosition position) = 0;
    // Content size.
    virtual Result<void> set_size(PhysicalSize size) = 0;
    virtual Result<void> set_min_size(std::optional<PhysicalSize> size) = 0;
    // Loads the URL in the top-level frame; the navigation handler is not consulted.
    virtual Result<void> navigate(Url const& url) = 0;
    // Asks the window to close, as the close button does: the window-event handlers see
    // a close request and may prevent it.
    virtual Result<void> close() = 0;
    // Destroys the window without a close request; handlers see "destroyed".
    virtual Result<void> destroy() = 0;
};

}  // namespace corbelwick::platform
