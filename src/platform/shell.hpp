#pragma once
// The window shell: windows with web views, the IPC bridge from pages, events to pages,
// the tray and its menu, dialogs, the application's shared state and directories.
//
// Thread safety: every method may be called from any thread. The real shell (GTK) runs
// each call on the main thread and waits for its result; a call made on the main thread
// runs at once. Every handler installed here is called on the main thread, one at a
// time, with no lock of the shell held, so handlers may call back into the shell.
// Handlers are installed before run() and not changed afterwards.
//
// Failures are error values whose text the program shows or returns as it stands.

#include "common/result.hpp"
#include "platform/event_listeners.hpp"
#include "platform/state_registry.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::platform {

// One command call from a page, as the bridge delivers it.
struct IpcMessage {
    std::string command;
    // The named arguments (a JSON object), unless the page sent a body of raw bytes.
    nlohmann::json arguments = nlohmann::json::object();
    std::optional<std::string> raw_body;
    // The calling web view and its window. `window` is null when the web view is not
    // a window's (the call then fails before any handler runs).
    std::string webview_label;
    std::string window_label;
    std::shared_ptr<Window> window;
    // Whether the message came from the top-level frame. Script message handlers are
    // reachable from every frame, sandboxed ones included, so the shell proves this
    // itself (it never trusts the page's word).
    bool top_frame = false;
    // The shell's own record of the top-level frame's URL when the message arrived (not
    // a value the page sent). All access checks of this call use it.
    std::string frame_url;
};

// The answer to one call: a success value, or a rejection value (a JSON text).
struct IpcAnswer {
    bool ok = false;
    nlohmann::json value;
    bool operator==(IpcAnswer const&) const = default;
};

// Delivers the answer to the calling page. May be called from any thread; the shell
// ignores every call after the first.
using IpcReply = std::function<void(IpcAnswer)>;
using IpcHandler = std::function<void(IpcMessage message, IpcReply reply)>;

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };
enum class TrayEventKind { click, double_click, enter, move, leave };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::click;
    MouseButton button = MouseButton::left;  // click and double click
    ButtonState state = ButtonState::up;     // click only
    std::string tray_id;
};

// A menu item whose label can change after the menu is shown.
class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual std::string const& id() const = 0;
    virtual Result<std::string> text() const = 0;
    virtual Result<void> set_text(std::string const& text) = 0;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::optional<Icon> icon;
    std::vector<std::shared_ptr<MenuItem>> menu;
    bool menu_on_left_click = true;
};

enum class DialogButtons { ok, ok_cancel };
enum class DialogKind { info, warning, error };

struct MessageDialog {
    std::string title;
    std::string message;
    DialogButtons buttons = DialogButtons::ok;
    DialogKind kind = DialogKind::info;
};

// true for OK, false for Cancel (or the dialog closed). A dialog that cannot be shown
// calls nothing.
using DialogAnswer = std::function<void(bool)>;

using GlobalWindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;
using MenuEventHandler = std::function<void(std::string const& item_id)>;
using TrayEventHandler = std::function<void(TrayEvent const& event)>;
// URLs of the program's scheme that the system hands to the running program.
using OpenUrlsHandler = std::function<void(std::vector<std::string> const& urls)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Handlers (install before run()).
    virtual void set_ipc_handler(IpcHandler handler) = 0;
    // Called for every event of every window, after that window's own handler.
    virtual void set_window_event_handler(GlobalWindowEventHandler handler) = 0;
    virtual void set_menu_event_handler(MenuEventHandler handler) = 0;
    virtual void set_tray_event_handler(TrayEventHandler handler) = 0;
    virtual void set_open_urls_handler(OpenUrlsHandler handler) = 0;

    // Runs the event loop on the calling (main) thread; `setup` runs once when the loop
    // is ready, and an error from it ends the loop. Answers the exit status: the one
    // given to exit(), 101 after a failed setup (its text goes to standard error as
    // "Failed to setup app: error encountered during setup hook: <text>").
    virtual int run(std::function<Result<void>()> setup) = 0;
    // Ends the event loop; run() answers `status`.
    virtual void exit(int status) = 0;

    // Windows. Creating fails when a window with the label exists.
    virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;
    virtual std::shared_ptr<Window> find_window(std::string const& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

    // Events to pages: to every window, or to the windows with one label. Only page
    // callbacks registered through listen() receive them.
    virtual Result<void> emit(std::string const& event, nlohmann::json const& payload) = 0;
    virtual Result<void> emit_to(std::string const& label, std::string const& event,
                                 nlohmann::json const& payload) = 0;
    virtual EventListenerTable& event_listeners() = 0;

    // Tray and menu.
    virtual Result<std::shared_ptr<MenuItem>> create_menu_item(std::string const& id,
                                                               std::string const& text) = 0;
    virtual Result<void> create_tray(TraySpec spec) = 0;

    // Shared application state.
    virtual StateRegistry& state() = 0;

    // $XDG_DATA_HOME/tamarox.corbelwick and $XDG_CONFIG_HOME/tamarox.corbelwick (with
    // their ~/.local/share and ~/.config defaults); "unknown path" when neither the
    // variable nor a home directory is known.
    virtual Result<std::filesystem::path> data_dir() const = 0;
    virtual Result<std::filesystem::path> config_dir() const = 0;
    // LC_ALL, else LC_MESSAGES, else LANG ("C" and "POSIX" count as none).
    virtual std::optional<std::string> system_locale() const = 0;
    // Deep links that started this process (already filtered to the program's scheme).
    virtual std::vector<std::string> startup_urls() const = 0;

    // Opens the URL in the user's default browser (never through a command shell).
    virtual Result<void> open_url(std::string const& url) = 0;
    // Shows a dialog without blocking; `answer` is called once when the user answers.
    virtual void message_dialog(MessageDialog dialog, DialogAnswer answer) = 0;
};

}  // namespace corbelwick::platform
