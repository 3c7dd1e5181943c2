#pragma once
// The updater's diagnostic journal `updater.log`: one compact JSON object per line, keys in
// byte order. It never disturbs the update work: any failure costs one line on standard
// error ("desktop_update: local diagnostic log unavailable") and nothing else.

#include "common/clock.hpp"
#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::updater::network {

inline constexpr std::string_view kJournalFileName = "updater.log";
inline constexpr std::uintmax_t kJournalRotateBytes = 262144;

class Journal {
public:
    using ErrorSink = std::function<void(std::string_view line)>;

    // `path` is updater.log; its one predecessor is updater.log.1 beside it. `stderr_sink`
    // receives the unavailability line (standard error by default).
    Journal(std::filesystem::path path, Clock const& clock, ErrorSink stderr_sink = {});

    Journal(Journal const&) = delete;
    Journal& operator=(Journal const&) = delete;

    // Appends `object` (its "time" replaced by the current Unix seconds) as one line, on a
    // line of its own even when the file ends in a torn line.
    // Refuses a journal or predecessor that is not a regular file (a link is never
    // followed), rotates at 262,144 bytes, keeps both files at mode 0600. Thread-safe.
    void write(nlohmann::json object);

    std::filesystem::path const& path() const { return path_; }
    std::filesystem::path rotated_path() const;

private:
    bool try_write(nlohmann::json& object);

    std::filesystem::path path_;
    Clock const& clock_;
    ErrorSink stderr_sink_;
    std::mutex mutex_;  // serialises writes and rotation across the process
};

// The "desktop_update" line, written after every change of the update status.
struct StatusLine {
    std::optional<std::string> channel;  // none when the preferences are unavailable
    std::string current_version;
    std::optional<Error> error;  // the line records its code, null for one without
    std::string status;
    std::optional<std::string> target_version;
};
nlohmann::json status_line(StatusLine const& line);

// The "update_request" line of one network attempt.
struct RequestLine {
    std::uint32_t attempt = 1;
    std::string operation_id;
    std::string outcome;  // "started", "succeeded", "failed" or "cancelled"
    std::string phase;    // "metadata", "plugin_check" or "package"
    std::uint64_t elapsed_ms = 0;  // succeeded and failed
    // failed only:
    std::vector<std::string> causes;
    std::optional<std::uint64_t> delay_ms;
    std::string error_code;
    std::optional<std::uint16_t> http_status;
    std::string kind;
    bool retry = false;
};
nlohmann::json request_line(RequestLine const& line);

}  // namespace corbelwick::updater::network
