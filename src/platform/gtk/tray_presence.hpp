#pragma once
// Keeps TrayPresenceState (tray_presence_state.hpp) up to date from the session bus and
// the indicator, so that whether the tray shows is known at once when a window closes,
// without asking anyone then:
//   - the StatusNotifier watcher's name owner is watched from the moment this exists
//     (the tray's construction, long before any window can close), its host signals are
//     followed, and IsStatusNotifierHostRegistered is read asynchronously when a watcher
//     appears and when a host leaves (another may remain); an answer counts only if no
//     host signal came after it was asked for;
//   - the tray reports the indicator's registration (its "connection-changed" signal)
//     and its XEmbed fallback icon (made, docked, removed).
// Callers that need a known answer wait for it without blocking (when_known).
//
// Thread rules: created, used and destroyed on the main thread, whose loop runs the bus
// callbacks and timers.

#include <functional>
#include <memory>
#include <optional>

struct _GtkStatusIcon;

namespace corbelwick::platform::gtk {

class TrayPresence {
public:
    // `fallback_icon`: the indicator may fall back to an XEmbed icon (X11).
    explicit TrayPresence(bool fallback_icon);
    ~TrayPresence();
    TrayPresence(TrayPresence const&) = delete;
    TrayPresence& operator=(TrayPresence const&) = delete;

    // The indicator's news.
    void item_created();
    void item_registered(bool registered);
    // Its fallback icon; followed until fallback_gone (or this ends).
    void fallback_made(_GtkStatusIcon* icon);
    void fallback_gone(_GtkStatusIcon* icon);

    std::optional<bool> shown() const;
    // `then` with the answer once it is known; with false if it is still unknown after
    // kDecisionWait.
    void when_known(std::function<void(bool shown)> then);
    // Called each time the known answer changes.
    void set_handler(std::function<void(bool shown)> handler);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace corbelwick::platform::gtk
