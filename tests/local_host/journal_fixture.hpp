#pragma once
// A local host whose journal runs on a manual wall clock with the background scrub off
// (the test scrubs when it wants), a private workspace bound to ("user-1", "thread-1"),
// and calls through the journal with a chosen ID and deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "answer_value.hpp"
#include "local_host_test_support.hpp"

namespace corbelwick::local_host::testing {

class JournalFixture : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    // Opens the host (again), as a start of the program does.
    void reopen(ScrubSchedule schedule = {.background = false}) {
        host.reset();
        host = open_host({temp.path() / "data", clock, schedule});
        ASSERT_TRUE(host);
        auto bound = host->workspaces().ensure_bound("user-1", "thread-1", std::nullopt, std::nullopt);
        ASSERT_TRUE(bound.has_value()) << outcome(bound);
        workspace_id = bound->id;
        files = bound->path;
    }

    // A deadline `ahead` of the manual clock, in Unix milliseconds.
    std::uint64_t deadline_in(std::chrono::milliseconds ahead) const {
        return static_cast<std::uint64_t>(unix_millis(clock->wall_now() + ahead));
    }

    HostResult<Json> call(std::string_view id, std::string_view action, Json payload, std::uint64_t deadline_ms,
                          std::string_view thread = "thread-1") {
        auto lease = host->admission().enter();
        EXPECT_TRUE(lease.has_value());
        return testing::answer_value(host->dispatch(
            {std::string(id), "user-1", std::string(thread), std::string(action), std::move(payload), deadline_ms}));
    }
    // `payload` with the bound workspace's ID added.
    Json in_workspace(Json payload) const {
        payload["workspaceId"] = workspace_id;
        return payload;
    }

    void write_file(std::string_view relative, std::string_view bytes) const {
        std::ofstream(files / relative, std::ios::binary | std::ios::trunc) << bytes;
    }

    // "state|result|holds_content" of a row, "" when there is none.
    std::string row(std::string_view id) {
        RawDatabase db(database_file(host->root()));
        return db.scalar("SELECT state||'|'||ifnull(result,'NULL')||'|'||holds_content FROM local_invocations "
                         "WHERE id='" + std::string(id) + "'");
    }

    // Every byte the database keeps on disk: the file and its write-ahead log.
    std::string database_bytes() const {
        std::string bytes;
        for (auto const* suffix : {"", "-wal"}) {
            auto path = database_file(host->root());
            path += suffix;
            std::ifstream in(path, std::ios::binary);
            bytes.append(std::istreambuf_iterator<char>(in), {});
        }
        return bytes;
    }

    std::uintmax_t database_size() const {
        std::error_code ignored;
        auto path = database_file(host->root());
        auto wal = path;
        wal += "-wal";
        auto wal_size = std::filesystem::file_size(wal, ignored);
        return std::filesystem::file_size(path) + (ignored ? 0 : wal_size);
    }

    TempDir temp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
    std::shared_ptr<LocalHost> host;
    std::string workspace_id;
    std::filesystem::path files;
};

}  // namespace corbelwick::local_host::testing
