#include "shell/desktop/autostart.hpp"

namespace corbelwick::shell {

nlohmann::ordered_json to_json(AutostartStatus const& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["enabled"] = status.enabled;
    out["requested"] = status.requested;
    out["supported"] = status.supported;
    out["reason"] = status.reason ? nlohmann::ordered_json(*status.reason) : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace corbelwick::shell
