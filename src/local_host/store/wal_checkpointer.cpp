#include "local_host/store/wal_checkpointer.hpp"

namespace corbelwick::local_host {

HostResult<void> WalCheckpointer::checkpoint() {
    if (!db_.handle()) {
        db_ = TRY(sqlite::Database::open(path_.string(),
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW));
        TRY(db_.busy_timeout(5000));
        // A connection learns that the file is in WAL mode only once it has read it; until
        // then a checkpoint does nothing.
        TRY(db_.execute_batch("SELECT count(*) FROM sqlite_master;"));
    }
    int log_frames = 0;
    int copied_frames = 0;
    if (sqlite3_wal_checkpoint_v2(db_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied_frames) !=
        SQLITE_OK)
        return db_.last_error();
    if (log_frames < 0)
        return HostError::database("the state database is not in WAL mode");
    return {};
}

}  // namespace corbelwick::local_host
