#pragma once
// Copies the state database's write-ahead log into the database file from a connection
// of its own. SQLite would otherwise do it inside whichever commit crossed its threshold
// (1000 pages), so one call in a few paid for copying and syncing everything written
// before it: a chunked read of 20 MiB spent most of its time there. Run from the
// journal's worker, the copy happens beside the calls: PASSIVE mode never waits for the
// main connection, which goes on committing meanwhile.
//
// Not thread-safe: one thread (the journal's worker) uses it.

#include <filesystem>

#include "local_host/host_error.hpp"
#include "local_host/store/sqlite.hpp"

namespace corbelwick::local_host {

class WalCheckpointer {
public:
    explicit WalCheckpointer(std::filesystem::path database) : path_(std::move(database)) {}

    // Copies as much of the log as no reader still needs; opens the connection on first use.
    HostResult<void> checkpoint();

private:
    std::filesystem::path path_;
    sqlite::Database db_;
};

}  // namespace corbelwick::local_host
