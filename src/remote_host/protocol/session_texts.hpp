#pragma once
// The texts a device socket session ends with, and the codes of results the link writes
// itself. They reach the page through the status, so they are fixed here byte for byte.

#include <string_view>

namespace corbelwick::remote_host::texts {

inline constexpr std::string_view kInvalidWebSocketUrl = "Invalid WebSocket URL";
inline constexpr std::string_view kInvalidDeviceToken = "Invalid device token";
inline constexpr std::string_view kTlsServerNameFailed = "could not set the TLS server name";
inline constexpr std::string_view kLeaseExpired = "Device connection lease expired";
inline constexpr std::string_view kConnectionClosed = "Device connection closed";
inline constexpr std::string_view kInvalidServerMessage = "Invalid server message";
inline constexpr std::string_view kUnsupportedServerMessage = "Unsupported server message";
inline constexpr std::string_view kIdentityMismatch = "Device identity mismatch";
inline constexpr std::string_view kCallOwnerMismatch = "Call owner mismatch";
inline constexpr std::string_view kMissingInvocationId = "Missing invocation ID";
inline constexpr std::string_view kMissingConversation = "Missing conversation";
inline constexpr std::string_view kMissingAction = "Missing action";
inline constexpr std::string_view kMissingDeadline = "Missing deadline";

// Result errors of the invocation task.
inline constexpr std::string_view kCallExpired = "CALL_EXPIRED";
inline constexpr std::string_view kJoinFailed = "LOCAL_EXECUTION_JOIN_FAILED";

}  // namespace corbelwick::remote_host::texts
