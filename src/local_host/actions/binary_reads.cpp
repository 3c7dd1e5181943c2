#include "local_host/actions/binary_reads.hpp"

#include <algorithm>

#include "common/base64.hpp"
#include "common/uuid.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace limits = binary_read_limits;

BinaryReads::BinaryReads(std::shared_ptr<Clock const> clock) : clock_(std::move(clock)) {}

void BinaryReads::set_clock(std::shared_ptr<Clock const> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

std::size_t BinaryReads::session_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

bool BinaryReads::expired(BinaryReadSession const& session, std::chrono::steady_clock::time_point now) const {
    // The age counts in whole seconds: 59.9 s is still alive, 60.0 s is not.
    return std::chrono::duration_cast<std::chrono::seconds>(now - session.created) >= limits::kSessionLife;
}

HostResult<nlohmann::json> BinaryReads::begin(BinaryReadScope const& scope, FileReader const& read_file) {
    std::lock_guard lock(mutex_);
    auto const now = clock_->monotonic_now();
    std::erase_if(sessions_, [&](auto const& entry) { return expired(entry.second, now); });
    auto const of_owner = std::count_if(sessions_.begin(), sessions_.end(),
                                        [&](auto const& entry) { return entry.second.owner == scope.workspace.owner; });
    if (sessions_.size() >= limits::kMaxSessions || static_cast<std::size_t>(of_owner) >= limits::kMaxSessionsPerOwner)
        return HostError(codes::FILE_TRANSFER_BUSY, texts::kTransfersBusy);

    // Read under the transfer mutex: the table cannot fill up behind this begin's back.
    std::string bytes = TRY(read_file());
    std::string id = new_uuid_v4();
    auto const size = bytes.size();
    // The session's life starts once its snapshot exists, not before a long read.
    sessions_.emplace(id, BinaryReadSession{std::string(scope.workspace.owner), std::string(scope.workspace.thread),
                                            std::string(scope.workspace.workspace_id), std::string(scope.path),
                                            std::move(bytes), clock_->monotonic_now()});
    return nlohmann::json{{"chunkBytes", limits::kChunkBytes}, {"sizeBytes", size}, {"transferId", std::move(id)}};
}

HostResult<nlohmann::json> BinaryReads::chunk(BinaryReadScope const& scope, std::string_view transfer_id,
                                              std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(transfer_id);
    if (found == sessions_.end()) return HostError(codes::FILE_TRANSFER_EXPIRED, texts::kTransferUnavailable);
    BinaryReadSession const& session = found->second;
    if (session.workspace() != scope.workspace || session.path != scope.path)
        return HostError(codes::FILE_ACCESS_DENIED, texts::kTransferScopeMismatch);
    if (expired(session, clock_->monotonic_now()))
        return HostError(codes::FILE_TRANSFER_EXPIRED, texts::kTransferExpired);
    std::uint64_t const length = session.bytes.size();
    if (offset % limits::kChunkBytes != 0 || offset > length)
        return HostError(codes::INVALID_RANGE, texts::kInvalidChunkOffset);
    std::uint64_t const end = std::min(offset + limits::kChunkBytes, length);
    std::string_view piece(session.bytes.data() + offset, end - offset);
    return nlohmann::json{{"content", base64_encode(piece)},
                          {"done", end == length},
                          {"offset", offset},
                          {"transferId", transfer_id}};
}

HostResult<nlohmann::json> BinaryReads::close(BinaryReadScope const& scope, std::string_view transfer_id) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(transfer_id);
    if (found != sessions_.end()) {
        BinaryReadSession const& session = found->second;
        if (session.workspace() != scope.workspace)
            return HostError(codes::FILE_ACCESS_DENIED, texts::kTransferScopeMismatch);
        sessions_.erase(found);
    }
    return nlohmann::json{{"closed", true}};
}

}  // namespace corbelwick::local_host
