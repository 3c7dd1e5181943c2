#pragma once
// Reading invocation payload fields by key. A payload that is not an object has no fields.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// Present and a JSON string (the empty string counts); else "INVALID_CALL" "Missing {key}".
// The view points into `payload`.
HostResult<std::string_view> required_text(nlohmann::json const& payload, std::string_view key);
// The string when present and a JSON string; any other value counts as absent.
std::optional<std::string_view> optional_text(nlohmann::json const& payload, std::string_view key);
// True only when present and the JSON literal true.
bool flag(nlohmann::json const& payload, std::string_view key);
// A JSON integer in [0, 2^64-1] (no fraction, no exponent); any other value counts as absent.
std::optional<std::uint64_t> count(nlohmann::json const& payload, std::string_view key);
// The member itself, or null when absent (or the payload is not an object).
nlohmann::json const* field(nlohmann::json const& payload, std::string_view key);

}  // namespace corbelwick::local_host
