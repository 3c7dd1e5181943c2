#pragma once
// Whether a StatusNotifier host (a panel that shows tray icons) is registered with the
// watcher on the session bus, kept up to date from the bus so that asking never waits
// on it: closing the main window decides at once whether to hide it or to quit, even
// while a loaded watcher is slow to answer.
//
// Followed: the watcher's name owner, its host signals, and its
// IsStatusNotifierHostRegistered property, read asynchronously when a watcher appears
// and again when a host leaves (another may remain). Until that first answer comes a
// watcher counts as having no host, unless one registers meanwhile; an answer counts
// only while no host signal came after it was asked for (the signal is the newer news).
//
// Thread rules: created and destroyed on the main thread, whose loop runs the bus
// callbacks and so every change of state; `registered()` may be asked from any thread.

#include <memory>

namespace corbelwick::platform::gtk {

class StatusNotifierHosts {
public:
    // Watches the session bus; without one, no host is ever registered.
    StatusNotifierHosts();
    ~StatusNotifierHosts();
    // As last heard from the bus.
    bool registered() const;

    StatusNotifierHosts(StatusNotifierHosts const&) = delete;
    StatusNotifierHosts& operator=(StatusNotifierHosts const&) = delete;
    struct State;  // shared with the bus callbacks

private:
    std::shared_ptr<State> state_;
};

}  // namespace corbelwick::platform::gtk
