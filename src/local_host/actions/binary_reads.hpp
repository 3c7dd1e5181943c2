#pragma once
// Chunked binary reads: the service fetches a workspace file of up to 20 MiB in pieces
// of 512 KiB. A transfer reads the whole file once and keeps the snapshot in a short-lived
// session, so every chunk comes from the same version of the file.
//
// Thread-safety: all operations may run at once on different threads. The session table
// has its own mutex (the transfer mutex). A begin holds it across the file read, beneath
// a workspace its caller resolved before. Every call resolves its workspace before taking
// the transfer mutex, never inside: the transfer mutex always comes first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "local_host/host_error.hpp"
#include "local_host/workspace_ref.hpp"

namespace corbelwick::local_host {

struct BinaryReadSession {
    std::string owner;
    std::string thread;
    std::string workspace_id;
    std::string path;  // the workspace-relative path text exactly as the request gave it
    std::string bytes;  // the whole file, read once at the start
    std::chrono::steady_clock::time_point created;

    WorkspaceRef workspace() const { return {owner, thread, workspace_id}; }
};

// Who asks, and for which file: a session answers only the scope that opened it.
struct BinaryReadScope {
    WorkspaceRef workspace;
    std::string_view path;
};

namespace binary_read_limits {
inline constexpr std::size_t kMaxFileBytes = 20'971'520;
inline constexpr std::uint64_t kChunkBytes = 524'288;
inline constexpr std::size_t kMaxSessions = 4;
inline constexpr std::size_t kMaxSessionsPerOwner = 2;
inline constexpr std::chrono::seconds kSessionLife{60};
}  // namespace binary_read_limits

class BinaryReads {
public:
    explicit BinaryReads(std::shared_ptr<Clock const> clock = std::make_shared<SystemClock>());

    BinaryReads(BinaryReads const&) = delete;
    BinaryReads& operator=(BinaryReads const&) = delete;

    // Replaces the clock that ages sessions (set once at wiring time, or by tests).
    void set_clock(std::shared_ptr<Clock const> clock);

    // Reads the file once through `read_file` (beneath the resolved workspace, with the
    // 20 MiB limit) and opens a session: {"chunkBytes", "sizeBytes", "transferId"}.
    // Sessions of 60 s or more are dropped first; 4 sessions in all, or 2 of this owner,
    // refuse a new one with "FILE_TRANSFER_BUSY".
    using FileReader = std::function<HostResult<std::string>()>;
    HostResult<nlohmann::json> begin(BinaryReadScope const& scope, FileReader const& read_file);

    // One chunk of a live session of the same scope: {"content", "done", "offset",
    // "transferId"}. The caller has resolved the workspace already.
    HostResult<nlohmann::json> chunk(BinaryReadScope const& scope, std::string_view transfer_id,
                                     std::uint64_t offset);

    // Ends a session of the same owner, thread and workspace (the path is not compared,
    // the age not looked at): {"closed": true}, also for an unknown ID.
    HostResult<nlohmann::json> close(BinaryReadScope const& scope, std::string_view transfer_id);

    // The number of sessions held, expired ones included (they stay until a begin).
    std::size_t session_count() const;

private:
    bool expired(BinaryReadSession const& session, std::chrono::steady_clock::time_point now) const;

    mutable std::mutex mutex_;  // the transfer mutex
    std::shared_ptr<Clock const> clock_;
    std::map<std::string, BinaryReadSession, std::less<>> sessions_;
};

}  // namespace corbelwick::local_host
