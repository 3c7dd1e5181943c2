#include "updater/network/journal.hpp"

#include "common/durable_file.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace corbelwick::updater::network {

namespace {

constexpr std::string_view kUnavailableLine = "desktop_update: local diagnostic log unavailable\n";

enum class Inspection { absent, regular_file, refused };

// Looks at a journal file without following a link at its last component.
Inspection inspect(std::filesystem::path const& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Inspection::absent : Inspection::refused;
    return S_ISREG(st.st_mode) ? Inspection::regular_file : Inspection::refused;
}

// Whether the file's last line lacks its line feed: a crash or a full disk cut the last
// write short. The next line must not be glued to the torn one.
bool ends_torn(int fd, off_t size) {
    if (size <= 0) return false;
    char last = '\n';
    return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

template <class T>
nlohmann::json optional_value(std::optional<T> const& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

Journal::Journal(std::filesystem::path path, Clock const& clock, ErrorSink stderr_sink)
    : path_(std::move(path)), clock_(clock), stderr_sink_(std::move(stderr_sink)) {
    if (!stderr_sink_)
        stderr_sink_ = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
}

std::filesystem::path Journal::rotated_path() const {
    std::filesystem::path rotated = path_;
    rotated.replace_extension("log.1");
    return rotated;
}

void Journal::write(nlohmann::json object) {
    std::lock_guard lock(mutex_);
    if (!try_write(object)) stderr_sink_(kUnavailableLine);
}

bool Journal::try_write(nlohmann::json& object) {
    // Only an object can carry "time"; anything else would throw below.
    if (!object.is_object() && !object.is_null()) return false;
    object["time"] = std::max<std::int64_t>(0, unix_seconds(clock_.wall_now()));

    std::filesystem::path rotated = rotated_path();
    struct stat current {}, previous {};
    Inspection current_state = inspect(path_, current);
    if (current_state == Inspection::refused) return false;
    Inspection previous_state = inspect(rotated, previous);
    if (previous_state == Inspection::refused) return false;

    if (current_state == Inspection::regular_file &&
        static_cast<std::uintmax_t>(current.st_size) >= kJournalRotateBytes) {
        if (previous_state == Inspection::regular_file && ::unlink(rotated.c_str()) != 0) return false;
        if (::chmod(path_.c_str(), 0600) != 0) return false;
        if (::rename(path_.c_str(), rotated.c_str()) != 0) return false;
    }

    // Non-blocking so that a FIFO swapped in after the check cannot hang the update
    // work; the open descriptor is checked again, since the name may have changed since.
    // Read access only to look at the last byte (below).
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return false;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    if (::fchmod(fd.get(), 0600) != 0) return false;
    std::string line = ends_torn(fd.get(), opened.st_size) ? "\n" : "";
    line += write_compact_json(object);
    line += '\n';
    return static_cast<bool>(write_all(fd.get(), line));
}

nlohmann::json status_line(StatusLine const& line) {
    nlohmann::json out = nlohmann::json::object();
    out["channel"] = optional_value(line.channel);
    out["currentVersion"] = line.current_version;
    bool coded = line.error && !line.error->code.empty();
    out["errorCode"] = coded ? nlohmann::json(line.error->code) : nlohmann::json(nullptr);
    out["event"] = "desktop_update";
    out["status"] = line.status;
    out["targetVersion"] = optional_value(line.target_version);
    return out;
}

nlohmann::json request_line(RequestLine const& line) {
    nlohmann::json out = nlohmann::json::object();
    out["attempt"] = line.attempt;
    out["event"] = "update_request";
    out["operationId"] = line.operation_id;
    out["outcome"] = line.outcome;
    out["phase"] = line.phase;
    if (line.outcome == "succeeded" || line.outcome == "failed") out["elapsedMs"] = line.elapsed_ms;
    if (line.outcome == "succeeded") out["recovered"] = line.attempt >= 2;
    if (line.outcome == "failed") {
        out["causes"] = line.causes;
        out["delayMs"] = line.retry ? optional_value(line.delay_ms) : nlohmann::json(nullptr);
        out["errorCode"] = line.error_code;
        out["httpStatus"] = optional_value(line.http_status);
        out["kind"] = line.kind;
        out["retry"] = line.retry;
    }
    return out;
}

}  // namespace corbelwick::updater::network
