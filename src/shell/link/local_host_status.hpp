#pragma once
// What `local_host_status` tells the page about the link: the bridge's own version, that
// this platform can run local work, whether the local host is open, and the link's
// device and connection as the remote status holds them (its user ID stays private).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "remote_host/link/remote_status.hpp"

namespace corbelwick::local_bridge {

// The bridge's version; the page reads it before relying on any other member.
inline constexpr std::uint32_t kProtocolVersion = 2;

struct LocalHostStatus {
    std::uint32_t protocol_version = kProtocolVersion;
    bool platform_supported = true;
    bool storage_initialized = false;
    // Dispatch needs a socket the service has confirmed, so it follows `connected`.
    bool authenticated_dispatch_available = false;
    std::optional<std::string> device_id;
    bool connected = false;
    std::optional<std::string> connection_error;

    // The status for a link whose remote status is `status`, with the local host open
    // (`storage_initialized`) or not.
    static LocalHostStatus of(remote_host::RemoteStatus const& status, bool storage_initialized);

    bool operator==(LocalHostStatus const&) const = default;
};

// {"protocolVersion":…,"platformSupported":…,"storageInitialized":…,
//  "authenticatedDispatchAvailable":…,"deviceId":…,"connected":…,"connectionError":…}
// in that order, absent texts as null.
nlohmann::ordered_json to_json(LocalHostStatus const& status);

}  // namespace corbelwick::local_bridge
