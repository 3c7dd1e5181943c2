#pragma once
// The desktop preferences and their file `desktop-settings.json` in the application data
// directory: whether the user asked to start at login, and the tray menu's locale.
//
// The file is read once at start-up; afterwards the in-memory settings are the truth and
// the file is replaced whole (atomically) after each change.

#include "common/result.hpp"
#include "platform/user_environment.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::shell {

inline constexpr std::string_view kSettingsFileName = "desktop-settings.json";

struct DesktopSettings {
    bool autostart_requested = false;
    std::optional<std::string> tray_locale;
    bool operator==(DesktopSettings const&) const = default;
};

// The application data directory joined with "desktop-settings.json"; the platform's
// "unknown path" when there is no data directory.
Result<std::filesystem::path> resolve_settings_path(platform::UserEnvironment const& user);

// Never fails: a missing, unreadable or invalid file (not a regular file, not strict
// JSON, a key twice, a member of the wrong type, text after the value) gives the
// defaults, both members at once. Reading never changes the file.
DesktopSettings read_settings(std::filesystem::path const& path);

// The file's bytes: two-space indentation, "autostartRequested" then "trayLocale" (null
// when none), no final line break.
std::string settings_text(DesktopSettings const& settings);

// Creates the parent directories, then replaces the file atomically (temporary file in
// the same directory, synced, renamed over it). Fails with the I/O error's text; the old
// file then stays whole.
Result<void> write_settings(std::filesystem::path const& path, DesktopSettings const& settings);

// The settings of the running program, registered as shared state at start-up.
class DesktopState {
public:
    DesktopState(std::filesystem::path path, DesktopSettings settings)
        : path_(std::move(path)), settings_(std::move(settings)) {}

    std::filesystem::path const& path() const { return path_; }
    DesktopSettings settings() const;
    // Applies `change` under the lock and answers a copy of the result, which the caller
    // writes after the lock is released.
    template <class F>
    DesktopSettings update(F change) {
        std::lock_guard lock(mutex_);
        change(settings_);
        return settings_;
    }

private:
    std::filesystem::path const path_;
    mutable std::mutex mutex_;
    DesktopSettings settings_;
};

}  // namespace corbelwick::shell
