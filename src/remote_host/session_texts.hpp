#pragma once
// The texts a device socket session ends with, and the codes of results the link writes
// itself. They reach the page through the status, so they are fixed here byte for byte.

#include <string_view>

namespace corbelwick::remote_host::texts {

inline constexpr std::string_view invalid_websocket_url = "Invalid WebSocket URL";
inline constexpr std::string_view invalid_device_token = "Invalid device token";
inline constexpr std::string_view tls_server_name_failed = "could not set the TLS server name";
inline constexpr std::string_view lease_expired = "Device connection lease expired";
inline constexpr std::string_view connection_closed = "Device connection closed";
inline constexpr std::string_view invalid_server_message = "Invalid server message";
inline constexpr std::string_view unsupported_server_message = "Unsupported server message";
inline constexpr std::string_view identity_mismatch = "Device identity mismatch";
inline constexpr std::string_view call_owner_mismatch = "Call owner mismatch";
inline constexpr std::string_view missing_invocation_id = "Missing invocation ID";
inline constexpr std::string_view missing_conversation = "Missing conversation";
inline constexpr std::string_view missing_action = "Missing action";
inline constexpr std::string_view missing_deadline = "Missing deadline";

// Result errors of the invocation task.
inline constexpr std::string_view call_expired = "CALL_EXPIRED";
inline constexpr std::string_view join_failed = "LOCAL_EXECUTION_JOIN_FAILED";

}  // namespace corbelwick::remote_host::texts
