#pragma once
// What the page is shown of the link: the running identity, whether the service has
// confirmed the socket, and the text the last session ended with.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corbelwick::remote_host {

struct RemoteStatus {
    std::optional<std::string> device_id;
    std::optional<std::string> user_id;
    bool connected = false;
    std::optional<std::string> error;

    bool operator==(RemoteStatus const&) const = default;
};

// The record as a JSON object with the keys in field order (for answers that embed it).
nlohmann::ordered_json remote_status_json(RemoteStatus const& status);

// {"deviceId":…,"userId":…,"connected":…,"error":…} in that order, absent as null.
std::string write_remote_status(RemoteStatus const& status);

}  // namespace corbelwick::remote_host
