#pragma once
// The page's commands about the desktop itself: the start-at-login preference (recorded,
// never carried out: both commands report it as not supported) and what desktop the
// page runs in.

#include <nlohmann/json.hpp>

#include <string_view>

namespace corbelwick::shell {

class Dispatcher;
struct App;

inline constexpr std::string_view kAutostartUnsupportedReason =
    "Starting at login needs the desktop shell's autostart support, which a later version of "
    "CorbelWick will add.";
inline constexpr std::string_view kAutostartSavedReason =
    "Autostart preference was saved, but OS registration is not active yet.";

// The DesktopInfo object the page gets: the real platform ("linux") and architecture.
nlohmann::ordered_json desktop_info(App const& app);

// "get_autostart", "set_autostart", "desktop_info".
void register_desktop_commands(Dispatcher& dispatcher);

}  // namespace corbelwick::shell
