#pragma once
// The page listeners of each window: which page callback wants which event. The page
// bridge registers a callback id for an event name through the IPC command
// "plugin:event|listen" and gets an event id back; emitting an event calls every
// callback registered for that name in the target windows. Shell implementations keep
// one table and deliver through it. Safe to use from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::platform {

struct PageListener {
    std::uint64_t event_id = 0;
    std::uint64_t handler_id = 0;  // the page's callback id
    bool operator==(PageListener const&) const = default;
};

class EventListenerTable {
public:
    // Adds a listener and answers its event id (unique within the process, from 1).
    std::uint64_t listen(std::string const& window_label, std::string const& event,
                         std::uint64_t handler_id);
    // Removes the listener; false when there was none with that id for that event.
    bool unlisten(std::string const& window_label, std::string const& event,
                  std::uint64_t event_id);
    // The listeners of one window for one event, oldest first.
    std::vector<PageListener> listeners(std::string const& window_label,
                                        std::string const& event) const;
    // Forgets a window's listeners (its page was replaced or the window destroyed).
    void clear_window(std::string const& window_label);
    // Waits until the window has a listener for the event, `deadline` passes or `stop`
    // is requested; true when there is a listener.
    bool wait_for_listener(std::string const& window_label, std::string const& event,
                           std::chrono::steady_clock::time_point deadline, std::stop_token stop) const;

    // Event names the page may listen to: non-empty, of ASCII letters, digits and
    // "-", "/", ":", "_".
    static bool is_valid_event_name(std::string_view event);

private:
    bool has_listener(std::string const& window_label, std::string const& event) const;  // mutex_ held

    mutable std::mutex mutex_;
    mutable std::condition_variable_any listened_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::map<std::string, std::vector<PageListener>>> by_window_;
};

}  // namespace corbelwick::platform
