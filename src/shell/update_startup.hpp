#pragma once
// The update service's place in the start-up until the service itself plugs in through
// ShellExtensions::start_updates: the preferences are loaded (created with the defaults
// when missing) and kept as shared state, which is what the tray's update item and the
// update commands rely on being there.

#include "shell/app.hpp"
#include "updater/policy/preferences.hpp"

namespace corbelwick::shell {

// The preferences as loaded at start-up, or the error that made them unavailable.
struct UpdatePreferencesState {
    updater::preferences::LoadOutcome loaded;
};

// Fails only with the platform's text when the configuration directory is unknown.
Result<void> default_update_startup(App const& app);

}  // namespace corbelwick::shell
