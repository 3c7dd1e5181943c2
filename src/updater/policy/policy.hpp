#pragma once
// The rules by which the updater decides whether a release manifest may be acted on.
// Pure functions: no file, network or shared state.

#include "common/result.hpp"
#include "common/semver.hpp"
#include "updater/policy/channel.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corbelwick::updater::policy {

// The platform key of this build in release manifests.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

namespace codes {
inline constexpr std::string_view INVALID_UPDATE_MANIFEST = "INVALID_UPDATE_MANIFEST";
inline constexpr std::string_view DISTRIBUTION_PAUSED = "DISTRIBUTION_PAUSED";
inline constexpr std::string_view UPDATE_WITHDRAWN = "UPDATE_WITHDRAWN";
inline constexpr std::string_view INVALID_UPDATE_CONTROL = "INVALID_UPDATE_CONTROL";
inline constexpr std::string_view UPDATE_CANDIDATE_EXPIRED = "UPDATE_CANDIDATE_EXPIRED";
}  // namespace codes

// Applies every manifest rule for `channel`; the parsed version on success, else the
// error "INVALID_UPDATE_MANIFEST" (which rule failed is not reported). `origin` is the
// update download origin (https, no trailing slash).
Result<Version> validate(nlohmann::json const& manifest, Channel channel, std::string_view origin);

// The publisher's distribution switch: ok for "active", else "DISTRIBUTION_PAUSED",
// "UPDATE_WITHDRAWN" or "INVALID_UPDATE_CONTROL".
Result<void> active(nlohmann::json const& manifest);

// The candidate identity: compact JSON of [channel, version, target, platforms[target]]
// with object keys in byte order; absent members as null. Cannot fail.
std::string identity(nlohmann::json const& manifest, Channel channel, std::string_view target);

// validate, then active, then the identity compared byte for byte with `expected`
// ("UPDATE_CANDIDATE_EXPIRED" when it differs).
Result<void> require_identity(nlohmann::json const& manifest, Channel channel, std::string_view target,
                              std::string_view expected, std::string_view origin);

}  // namespace corbelwick::updater::policy
