#pragma once
// The state database's one connection and the mutex that guards it. Workspaces, grants
// and the journal each take it for one step at a time.
//
// Thread-safety: with_database may be called from any thread; the mutex is not recursive.

#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>

#include "local_host/store/sqlite.hpp"

namespace corbelwick::local_host {

class StateStore {
public:
    StateStore(std::filesystem::path path, sqlite::Database db) : path_(std::move(path)), db_(std::move(db)) {}

    StateStore(StateStore const&) = delete;
    StateStore& operator=(StateStore const&) = delete;

    // Where the database file is (a second connection, such as the log copier's, opens it).
    std::filesystem::path const& path() const { return path_; }

    // Runs `work(db)` under the database mutex and returns what it returns. Keep `work`
    // to one journal step or one workspace operation: never run an action, a command or
    // a search inside it, and take the mutex nowhere inside it again. Where the transfer
    // mutex (binary_reads.hpp) is needed too, take that one first.
    template <class Work>
    auto with_database(Work&& work) -> std::invoke_result_t<Work, sqlite::Database&> {
        std::lock_guard lock(mutex_);
        return std::forward<Work>(work)(db_);
    }

private:
    std::filesystem::path path_;
    std::mutex mutex_;
    sqlite::Database db_;
};

}  // namespace corbelwick::local_host
