#pragma once
// Everything the page sees of the updater: one record, sent whole with every change as
// the event "corbelwick:update" and answered by `get_update_state`.

#include "updater/preferences.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::updater::service {

inline constexpr std::uint32_t kProtocolVersion = 1;

namespace statuses {
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view checking = "checking";
inline constexpr std::string_view up_to_date = "upToDate";
inline constexpr std::string_view waiting_for_stable = "waitingForStable";
inline constexpr std::string_view available = "available";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view verifying = "verifying";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view preparing = "preparing";
inline constexpr std::string_view waiting_for_idle = "waitingForIdle";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view channel_unavailable = "channelUnavailable";
inline constexpr std::string_view distribution_paused = "distributionPaused";
inline constexpr std::string_view withdrawn = "withdrawn";
}  // namespace statuses

struct Snapshot {
    std::uint32_t protocol_version = kProtocolVersion;
    std::uint64_t revision = 0;
    std::string current_version;
    std::string status = std::string(statuses::idle);
    std::optional<preferences::Preferences> preferences;
    std::optional<std::string> candidate_id;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> last_checked;
    std::optional<std::string> error;
    std::optional<std::string> operation_id;

    // All thirteen keys in their fixed order, absent values as null.
    nlohmann::ordered_json to_json() const;

    bool operator==(Snapshot const&) const = default;
};

}  // namespace corbelwick::updater::service
