#include "shell/autostart.hpp"

namespace corbelwick::shell {

nlohmann::ordered_json to_json(AutostartStatus const& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["enabled"] = status.enabled;
    out["requested"] = status.requested;
    out["supported"] = status.supported;
    out["reason"] = status.reason ? nlohmann::ordered_json(*status.reason) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json to_json(SetAutostartInput const& input) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["enabled"] = input.enabled;
    return out;
}

SetAutostartInput set_autostart_input_from_json(nlohmann::ordered_json const& value) {
    return {value.at("enabled").get<bool>()};
}

}  // namespace corbelwick::shell
