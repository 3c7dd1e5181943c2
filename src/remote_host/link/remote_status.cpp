#include "remote_host/link/remote_status.hpp"

#include "common/json.hpp"

namespace corbelwick::remote_host {
namespace {

nlohmann::ordered_json optional_text(std::optional<std::string> const& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json remote_status_json(RemoteStatus const& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["deviceId"] = optional_text(status.device_id);
    out["userId"] = optional_text(status.user_id);
    out["connected"] = status.connected;
    out["error"] = optional_text(status.error);
    return out;
}

std::string write_remote_status(RemoteStatus const& status) { return write_compact_json(remote_status_json(status)); }

}  // namespace corbelwick::remote_host
