#pragma once
// The updater's own flows outside the page: the periodic background check and the
// tray menu's update entry.

#include "updater/service/service.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace corbelwick::updater::service {

// 30 to 60 s after start-up, then every 6 h plus 0 to 765 s; `b` is drawn once per task
// so that many installations do not all ask at the same moment.
std::chrono::seconds first_background_delay(std::uint8_t b);
std::chrono::seconds background_period(std::uint8_t b);

// One wake-up: a check when the preferences exist and allow it and no other update
// operation runs (it never waits for one); a failure goes to Service::fail.
void background_wake(Service& service);

// The background checks on the surroundings' timers: no thread waits between wake-ups;
// each wake-up runs on a spawned thread and plans the next one when it has ended, until
// the service stops.
void schedule_background_checks(std::shared_ptr<Service> const& service, std::uint8_t b);

// The tray's update entry: check, ask to download, download, install (which asks for
// its own confirmation), all under one busy permit, talking only through dialogs.
void menu(Service& service);

}  // namespace corbelwick::updater::service
