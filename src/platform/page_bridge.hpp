#pragma once
// The bridge between pages and the program: command calls from pages (IPC) and events
// from the program to pages.
//
// Thread rules: emit() and emit_to() may be called from any thread; the real bridge
// runs them on the main thread. The IPC handler is installed once before the event
// loop runs and is called on the main thread, one call at a time, with no lock of the
// bridge held (so it may call back into the platform). Its reply may be called from
// any thread, later; the bridge ignores every reply after the first, and a reply for a
// page that has gone away is dropped.
//
// Failures are error values whose text the program shows or returns as it stands.

#include "common/result.hpp"
#include "platform/event_listeners.hpp"
#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::platform {

// The page-side half of the bridge, which every implementation installs in the top-level
// frame of every page before the program's own init scripts run, as this global:
//   invoke(command, args) -> a promise of the command's JSON result, rejected with the
//       command's error value;
//   transformCallback(fn) -> a numeric callback id (an integer above 0); events sent to
//       a listener call fn({event, id, payload}) with the event name, the event id that
//       "plugin:event|listen" answered and the emitted payload;
//   unregisterCallback(id) -> forgets the callback.
// The program's bridge script looks it up on every call and is the only code meant to
// use it.
inline constexpr std::string_view kPageIpcGlobal = "__CORBELWICK_IPC__";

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
    // reachable from every frame, sandboxed ones included, so the bridge proves this
    // itself (it never trusts the page's word).
    bool top_frame = false;
    // The bridge's own record of the top-level frame's URL when the message arrived
    // (not a value the page sent). All access checks of this call use it.
    std::string frame_url;
};

// The answer to one call: a success value, or a rejection value (a JSON text). Objects
// keep their members in the order the program wrote them (pages may show them as they
// come).
struct IpcAnswer {
    bool ok = false;
    nlohmann::ordered_json value;
    bool operator==(IpcAnswer const&) const = default;
};

// Delivers the answer to the calling page.
using IpcReply = std::function<void(IpcAnswer)>;
using IpcHandler = std::function<void(IpcMessage message, IpcReply reply)>;

class PageBridge {
public:
    virtual ~PageBridge() = default;

    virtual void set_ipc_handler(IpcHandler handler) = 0;

    // Events to pages: to every window, or to the windows with one label. Only page
    // callbacks registered through the listener table receive them.
    virtual Result<void> emit(std::string const& event, nlohmann::ordered_json const& payload) = 0;
    virtual Result<void> emit_to(std::string const& label, std::string const& event,
                                 nlohmann::ordered_json const& payload) = 0;
    // The page listeners the shell's listen and unlisten commands change. The bridge
    // forgets a window's listeners when its page is replaced or the window destroyed.
    virtual EventListenerTable& event_listeners() = 0;
};

}  // namespace corbelwick::platform
