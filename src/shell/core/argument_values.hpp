#pragma once
// What the argument reader makes of the command table's structured argument types: the
// title-bar action of "desktop_titlebar_action" and the input of "set_autostart". Both
// belong to the page's call, so the reader knows them without the features behind them.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace corbelwick::window_chrome {

enum class TitlebarAction { drag, toggle_maximize };

// The page's names of the actions: "drag" and "toggleMaximize".
inline constexpr std::string_view kDragAction = "drag";
inline constexpr std::string_view kToggleMaximizeAction = "toggleMaximize";

// The action named exactly (case-sensitive) by `name`, else none.
std::optional<TitlebarAction> parse_titlebar_action(std::string_view name);

}  // namespace corbelwick::window_chrome

namespace corbelwick::shell {

// The "input" argument of "set_autostart". The argument reader accepts {"enabled": bool}
// or [bool] and hands the command the object form.
struct SetAutostartInput {
    bool enabled = false;
    bool operator==(SetAutostartInput const&) const = default;
};

// {"enabled":…}
nlohmann::ordered_json to_json(SetAutostartInput const& input);
// The object form the argument reader made (a programming error for anything else).
SetAutostartInput set_autostart_input_from_json(nlohmann::ordered_json const& value);

}  // namespace corbelwick::shell
