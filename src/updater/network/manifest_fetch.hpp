#pragma once
// One fetch of a channel's release manifest: an https GET that follows no redirect,
// sends only "Cache-Control: no-cache", trusts only the configured roots, reads at most
// 1 MiB of body, and holds the document to the manifest rules and the distribution
// switch. Every way it fails is a classified `Failure`.

#include "common/environment.hpp"
#include "updater/policy/channel.hpp"
#include "updater/network/failure.hpp"
#include "updater/network/journal.hpp"
#include "updater/network/operation.hpp"
#include "updater/network/runner.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace corbelwick::updater::network {

inline constexpr std::size_t kMaxManifestBytes = 1048576;
inline constexpr std::chrono::seconds kManifestRequestTimeout{15};
inline constexpr std::uint32_t kManifestAttempts = 3;
inline constexpr std::chrono::seconds kManifestBaseDelay{1};

namespace codes {
inline constexpr std::string_view UPDATE_CHANNEL_UNAVAILABLE = "UPDATE_CHANNEL_UNAVAILABLE";
inline constexpr std::string_view UPDATE_MANIFEST_TOO_LARGE = "UPDATE_MANIFEST_TOO_LARGE";
}  // namespace codes

// Where manifests come from and what the requests trust.
struct ManifestSource {
    std::string origin;  // the update download origin: https, no trailing slash
    // PEM roots; none: the compiled-in public roots. Tests give their CA here.
    std::optional<std::string> trust_roots_pem;
    Environment environment;  // for the proxy variables; null: the process environment
};

// The manifest, parsed and already held to `validate` and `active` for the channel.
Result<nlohmann::json, Failure> fetch_manifest(ManifestSource const& source, policy::Channel channel,
                                               AttemptContext const& context);

// The fetch under the request runner: 15 s per attempt, 1 s base delay, 3 attempts,
// phase "metadata"; `cancel` (may be null) ends it with "UPDATE_CANCELLED".
Result<nlohmann::json, Failure> fetch_manifest_with_retries(ManifestSource const& source, policy::Channel channel,
                                                            Operation const& operation, Journal* journal,
                                                            std::atomic<bool> const* cancel,
                                                            RunnerServices const& services);

}  // namespace corbelwick::updater::network
