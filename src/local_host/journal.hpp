#pragma once
// The invocation journal's fingerprint of a call.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corbelwick::local_host {

// The compact canonical JSON of [owner, thread, action, payload]: two calls have the same
// fingerprint when they agree in owner, thread, action and payload value, whatever the
// key order or spacing of the payload on the wire.
std::string invocation_fingerprint(std::string_view owner, std::string_view thread, std::string_view action,
                                   nlohmann::json const& payload);

}  // namespace corbelwick::local_host
