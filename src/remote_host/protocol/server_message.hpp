#pragma once
// The service's text messages on the device socket, read and checked. Every fault is the
// text the session ends with; nothing is answered for a faulty message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "local_host/invocation.hpp"
#include "remote_host/link/credentials.hpp"

namespace corbelwick::remote_host {

struct HeartbeatMessage {};

// The service confirmed the socket for this device (identity already checked).
struct ConnectedMessage {};

struct CancelMessage {
    // Absent when "id" is not a string: such a cancel is ignored.
    std::optional<std::string> id;
};

// A call is read straight into the invocation the local host runs; its owner is the
// credentials' user ID (the message's "userId", checked equal).
using CallMessage = local_host::Invocation;

using ServerMessage = std::variant<HeartbeatMessage, ConnectedMessage, CancelMessage, CallMessage>;

// Parses one text frame (JSON nesting capped) and checks it against the device's
// credentials: the "connected" identity, the call's owner and fields. The error's message
// is the session end text ("Invalid server message", "Call owner mismatch", ...).
Result<ServerMessage> read_server_message(std::string_view text, Credentials const& credentials);

}  // namespace corbelwick::remote_host
