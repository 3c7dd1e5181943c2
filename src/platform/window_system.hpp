#pragma once
// Windows with web views: building them, finding them by label, the monitors they are
// shown on, and the events of all windows.
//
// Thread rules: every method may be called from any thread. The real window system runs
// each call on the main thread and waits for its result; a call made on the main thread
// runs at once. Handlers (the global one here, those of each WindowSpec) are called on
// the main thread, one at a time, with no lock held, so they may call back into the
// platform. The global handler is installed before the event loop runs.
//
// Failures are error values whose text the program shows or returns as it stands.

#include "common/result.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::platform {

using GlobalWindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Called for every event of every window, after that window's own handler. A close
    // request that either prevents stays open.
    virtual void set_window_event_handler(GlobalWindowEventHandler handler) = 0;

    // Builds and shows (unless the configuration hides it) a window. Fails when a window
    // with the label exists, or the URL does not parse.
    virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;
    // The live window with the label, or null (a destroyed window is not found).
    virtual std::shared_ptr<Window> find_window(std::string const& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    // nullopt when the window system cannot name a primary monitor.
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
};

}  // namespace corbelwick::platform
