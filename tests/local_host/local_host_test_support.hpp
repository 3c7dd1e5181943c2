#pragma once
// Shared pieces of the local host tests: a private temporary directory, a host opened in
// it, raw SQLite access for fixtures, and matchers for HostError results.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "local_host/local_host.hpp"

#include "support/temp_dir.hpp"

namespace corbelwick::local_host::testing {

using TempDir = test_support::TempDir;

// Opens the host or fails the test.
inline std::shared_ptr<LocalHost> open_host(LocalHostOptions options) {
    auto opened = LocalHost::open(std::move(options));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text());
    return opened ? opened.value() : nullptr;
}
inline std::shared_ptr<LocalHost> open_host(std::filesystem::path const& data_dir) {
    return open_host(LocalHostOptions{.data_dir = data_dir});
}

// A plain connection for preparing and inspecting database files behind the host's back.
class RawDatabase {
public:
    explicit RawDatabase(std::filesystem::path const& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDatabase() { sqlite3_close(db_); }
    RawDatabase(RawDatabase const&) = delete;
    RawDatabase& operator=(RawDatabase const&) = delete;

    void exec(std::string const& sql) {
        char* message = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << "\n" << sql;
        sqlite3_free(message);
    }
    // The first column of the first row as text ("NULL" for NULL, "" for no row).
    std::string scalar(std::string const& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            auto const* text = sqlite3_column_text(stmt, 0);
            out = text ? reinterpret_cast<char const*>(text) : "NULL";
        }
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// Ends the process (exit status 0) the moment the journal starts recording a result,
// after the action ran and its running row was committed: a crash at the worst time.
// For a forked child only.
inline void exit_when_a_result_is_recorded(LocalHost& host) {
    host.with_database([](sqlite::Database& db) {
        sqlite3_update_hook(
            db.handle(),
            [](void*, int operation, char const*, char const* table, sqlite3_int64) {
                if (operation == SQLITE_UPDATE && std::string_view(table) == "local_invocations") ::_exit(0);
            },
            nullptr);
        return 0;
    });
}

// A program that dies while it works, as the journal's durability tests make one: a
// forked child opens the host with `options`, enters admission and runs `work`, then
// ends at once with the status `work` answers, no destructor run, as a crash would leave
// the files. `work` (or a hook it sets, such as exit_when_a_result_is_recorded) answers 0
// for the crash the test meant; 2 means the host did not open. Answers the child's exit
// status, -1 when it did not exit by itself. The caller lets go of its own host first.
inline int exit_status_of_crash(LocalHostOptions const& options, std::function<int(LocalHost& host)> const& work) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        auto opened = LocalHost::open(options);
        if (!opened) ::_exit(2);
        auto& host = **opened;
        auto lease = host.admission().enter();
        ::_exit(work(host));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline std::filesystem::path database_file(std::filesystem::path const& data_dir) {
    return data_dir / "local-host" / "state.sqlite3";
}

// "CODE: message" of a failed result, or "ok".
template <class T>
std::string outcome(HostResult<T> const& result) {
    return result ? std::string("ok") : result.error().text();
}

}  // namespace corbelwick::local_host::testing
