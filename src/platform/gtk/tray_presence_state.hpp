#pragma once
// Whether the desktop shows the program's tray icon, worked out from what the program
// has heard, never by asking: the StatusNotifier watcher on the session bus (is there
// one, does a host, that is a panel, show its items) and the indicator's own news (its
// item registered with the watcher, or the XEmbed icon it falls back to where there is
// no watcher, docked in an X11 tray or not).
//
// An answer that is still on its way makes the presence unknown rather than false, for
// a while: the watcher's answer about hosts, the indicator's registration once a watcher
// appears, its fallback icon once the watcher is gone, the docking of that icon. Each
// wait has its own limit (the indicator gives no news of a registration that failed
// while an icon already stood in); once all have passed, what is known stands.
//
// Plain state, no clock of its own: the caller passes the time of each event and runs
// expire() at next_due(). Not thread-safe: one thread (the GTK one) owns it.

#include <chrono>
#include <optional>

namespace corbelwick::platform::gtk {

class TrayPresenceState {
public:
    using Clock = std::chrono::steady_clock;

    // How long each answer is waited for.
    static constexpr auto kRegistrationWait = std::chrono::seconds(30);  // beyond D-Bus's 25 s call limit
    static constexpr auto kFallbackWait = std::chrono::seconds(5);       // the library falls back after 100 ms
    static constexpr auto kDockWait = std::chrono::seconds(5);

    // `fallback_icon`: the indicator may stand in with an XEmbed icon (X11, not Wayland).
    explicit TrayPresenceState(bool fallback_icon) : fallback_icon_(fallback_icon) {}

    // The watcher's name has an owner, or none (also the first answer at start).
    void watcher(bool present, Clock::time_point now);
    // The watcher was asked whether a host is registered; the answer is awaited.
    void hosts_asked();
    // Whether a host is registered: the watcher's answer, or its host signals.
    void hosts(bool registered);
    // The watcher did not answer (an error, or no answer within the call's limit).
    void hosts_unanswered();

    // The indicator exists: from now on its registration and fallback are awaited.
    void item_created(Clock::time_point now);
    // The indicator's item was accepted by the watcher, or its connection ended.
    void item_registered(bool registered, Clock::time_point now);
    // The indicator's fallback icon was made, docked in (or taken out of) an XEmbed
    // tray, or removed.
    void fallback_made(Clock::time_point now);
    void fallback_docked(bool docked);
    void fallback_gone(Clock::time_point now);

    // Ends the waits whose limit has passed.
    void expire(Clock::time_point now);
    // When the next wait ends, if one runs.
    std::optional<Clock::time_point> next_due() const;

    // True: the icon shows. False: it does not. nullopt: an answer is on its way.
    std::optional<bool> shown() const;

private:
    enum class Hosts { unknown, none, some };
    enum class Icon { none, docking, docked, undocked };

    // What the indicator does next, given what is known of the watcher.
    void await_indicator(Clock::time_point now);

    bool const fallback_icon_;
    std::optional<bool> watcher_;  // unknown until the bus first answers
    Hosts hosts_ = Hosts::unknown;
    bool item_ = false;
    bool item_registered_ = false;
    Icon icon_ = Icon::none;
    std::optional<Clock::time_point> registration_due_;
    std::optional<Clock::time_point> fallback_due_;
    std::optional<Clock::time_point> dock_due_;
};

}  // namespace corbelwick::platform::gtk
