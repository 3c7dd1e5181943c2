#include "shell/core/argument_values.hpp"

namespace corbelwick::window_chrome {

std::optional<TitlebarAction> parse_titlebar_action(std::string_view name) {
    if (name == kDragAction) return TitlebarAction::drag;
    if (name == kToggleMaximizeAction) return TitlebarAction::toggle_maximize;
    return std::nullopt;
}

}  // namespace corbelwick::window_chrome

namespace corbelwick::shell {

nlohmann::ordered_json to_json(SetAutostartInput const& input) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["enabled"] = input.enabled;
    return out;
}

SetAutostartInput set_autostart_input_from_json(nlohmann::ordered_json const& value) {
    return {value.at("enabled").get<bool>()};
}

}  // namespace corbelwick::shell
