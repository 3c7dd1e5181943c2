#pragma once
// Everything the page sees of the updater: one record, sent whole with every change as
// the event "corbelwick:update" and answered by `get_update_state`.

#include "common/result.hpp"
#include "updater/policy/preferences.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::updater::service {

inline constexpr std::uint32_t kProtocolVersion = 1;

namespace statuses {
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kUpToDate = "upToDate";
inline constexpr std::string_view kWaitingForStable = "waitingForStable";
inline constexpr std::string_view kAvailable = "available";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kPreparing = "preparing";
inline constexpr std::string_view kWaitingForIdle = "waitingForIdle";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kChannelUnavailable = "channelUnavailable";
inline constexpr std::string_view kDistributionPaused = "distributionPaused";
inline constexpr std::string_view kWithdrawn = "withdrawn";
}  // namespace statuses

struct Snapshot {
    std::uint32_t protocol_version = kProtocolVersion;
    std::uint64_t revision = 0;
    std::string current_version;
    std::string status = std::string(statuses::kIdle);
    std::optional<preferences::Preferences> preferences;
    std::optional<std::string> candidate_id;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> last_checked;
    std::optional<Error> error;
    std::optional<std::string> operation_id;

    // All thirteen keys in their fixed order, absent values as null.
    nlohmann::ordered_json to_json() const;

    bool operator==(Snapshot const&) const = default;
};

}  // namespace corbelwick::updater::service
