#include "shell/link/local_host_status.hpp"

namespace corbelwick::local_bridge {
namespace {

nlohmann::ordered_json optional_text(std::optional<std::string> const& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

LocalHostStatus LocalHostStatus::of(remote_host::RemoteStatus const& status, bool storage_initialized) {
    LocalHostStatus out;
    out.storage_initialized = storage_initialized;
    out.authenticated_dispatch_available = status.connected;
    out.device_id = status.device_id;
    out.connected = status.connected;
    out.connection_error = status.error;
    return out;
}

nlohmann::ordered_json to_json(LocalHostStatus const& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["protocolVersion"] = status.protocol_version;
    out["platformSupported"] = status.platform_supported;
    out["storageInitialized"] = status.storage_initialized;
    out["authenticatedDispatchAvailable"] = status.authenticated_dispatch_available;
    out["deviceId"] = optional_text(status.device_id);
    out["connected"] = status.connected;
    out["connectionError"] = optional_text(status.connection_error);
    return out;
}

}  // namespace corbelwick::local_bridge
