#include "platform/gtk/tray_presence_state.hpp"

#include <algorithm>

namespace corbelwick::platform::gtk {

void TrayPresenceState::watcher(bool present, Clock::time_point now) {
    watcher_ = present;
    hosts_ = present ? Hosts::unknown : Hosts::none;
    // The indicator hears of the same change and falls back; a new watcher it registers
    // with (its news may come before or after this).
    if (!present) item_registered_ = false;
    await_indicator(now);
}

void TrayPresenceState::hosts_asked() { hosts_ = Hosts::unknown; }

void TrayPresenceState::hosts(bool registered) { hosts_ = registered ? Hosts::some : Hosts::none; }

void TrayPresenceState::hosts_unanswered() { hosts_ = Hosts::none; }

void TrayPresenceState::item_created(Clock::time_point now) {
    item_ = true;
    await_indicator(now);
}

void TrayPresenceState::item_registered(bool registered, Clock::time_point now) {
    item_registered_ = registered;
    await_indicator(now);
}

void TrayPresenceState::fallback_made(Clock::time_point now) {
    // A registration that failed ends in the fallback too.
    registration_due_.reset();
    fallback_due_.reset();
    icon_ = Icon::docking;
    dock_due_ = now + kDockWait;
}

void TrayPresenceState::fallback_docked(bool docked) {
    if (docked) {
        icon_ = Icon::docked;
        dock_due_.reset();
    } else if (icon_ == Icon::docked) {
        icon_ = Icon::undocked;  // the XEmbed tray ended; the icon waits for the next one
    }
}

void TrayPresenceState::fallback_gone(Clock::time_point now) {
    icon_ = Icon::none;
    dock_due_.reset();
    await_indicator(now);
}

void TrayPresenceState::await_indicator(Clock::time_point now) {
    if (!item_ || item_registered_) {
        registration_due_.reset();
        fallback_due_.reset();
        return;
    }
    if (watcher_ == true) {
        if (!registration_due_) registration_due_ = now + kRegistrationWait;
        fallback_due_.reset();
    } else if (watcher_ == false) {
        registration_due_.reset();
        if (fallback_icon_ && icon_ == Icon::none && !fallback_due_) fallback_due_ = now + kFallbackWait;
    }
}

void TrayPresenceState::expire(Clock::time_point now) {
    if (registration_due_ && *registration_due_ <= now) registration_due_.reset();
    if (fallback_due_ && *fallback_due_ <= now) fallback_due_.reset();
    if (dock_due_ && *dock_due_ <= now) {
        dock_due_.reset();
        if (icon_ == Icon::docking) icon_ = Icon::undocked;
    }
}

std::optional<TrayPresenceState::Clock::time_point> TrayPresenceState::next_due() const {
    std::optional<Clock::time_point> next;
    for (auto const& due : {registration_due_, fallback_due_, dock_due_})
        if (due && (!next || *due < *next)) next = due;
    return next;
}

std::optional<bool> TrayPresenceState::shown() const {
    if (item_registered_) {
        if (hosts_ == Hosts::unknown) return std::nullopt;
        return hosts_ == Hosts::some;
    }
    if (icon_ == Icon::docked) return true;
    if (!watcher_ || registration_due_ || fallback_due_ || icon_ == Icon::docking) return std::nullopt;
    return false;
}

}  // namespace corbelwick::platform::gtk
