// Stored results that carry file content do not outlive their call: once the deadline has
// passed by the safety margin, the scrub replaces them by the marker, the file gives the
// space back, and the journal still never runs a call twice.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "common/base64.hpp"
#include "journal_fixture.hpp"
#include "support/wait.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::chrono_literals;
using testing::database_file;
using testing::JournalFixture;
using testing::exit_status_of_crash;
using testing::outcome;
using testing::RawDatabase;

constexpr char kMarker[] = R"({"expired":true})";
constexpr char kConflict[] = "INVOCATION_CONFLICT: Invocation parameters changed";

// Content that appears nowhere else: the bytes of a file the user would not want copied.
std::string secret_content(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes += "SECRET-" + std::to_string(i * 7919) + ";";
    bytes.resize(size);
    return bytes;
}

class JournalRetention : public JournalFixture {
protected:
    Json read_payload(std::string_view path = "secret.env") const { return in_workspace({{"path", path}}); }
};

TEST_F(JournalRetention, RepeatBeforeTheDeadlineGetsTheStoredContent) {
    write_file("secret.env", "TOKEN=first");
    auto const deadline = deadline_in(30s);
    auto first = call("r", "file.read", read_payload(), deadline);
    ASSERT_TRUE(first.has_value()) << outcome(first);
    write_file("secret.env", "TOKEN=changed");

    // Up to and including the deadline plus the margin, nothing is scrubbed.
    clock->advance(30s + kScrubMargin);
    auto report = host->journal().scrub_expired();
    ASSERT_TRUE(report.has_value()) << outcome(report);
    EXPECT_EQ(report->scrubbed_rows, 0);
    auto repeat = call("r", "file.read", read_payload(), deadline);
    ASSERT_TRUE(repeat.has_value()) << outcome(repeat);
    EXPECT_EQ(*repeat, *first);
    EXPECT_EQ(base64_decode((*repeat)["content"].get<std::string>()).value(), "TOKEN=first");
}

TEST_F(JournalRetention, AfterTheScrubTheRowStaysAndTheContentIsGoneFromTheFile) {
    auto const content = secret_content(300'000);
    write_file("secret.env", content);
    auto const deadline = deadline_in(30s);
    auto first = call("r", "file.read", read_payload(), deadline);
    ASSERT_TRUE(first.has_value()) << outcome(first);
    auto const encoded = (*first)["content"].get<std::string>();
    // A piece from the middle, as stored: base64 in the result.
    auto const needle = encoded.substr(encoded.size() / 2, 64);
    ASSERT_NE(database_bytes().find(needle), std::string::npos) << "the stored result is on disk before";

    clock->advance(30s + kScrubMargin + 1ms);
    auto report = host->journal().scrub_expired();
    ASSERT_TRUE(report.has_value()) << outcome(report);
    EXPECT_EQ(report->scrubbed_rows, 1);
    EXPECT_GT(report->freed_pages, 0);

    EXPECT_EQ(row("r"), std::string("done|") + kMarker + "|0");
    auto const on_disk = database_bytes();
    EXPECT_EQ(on_disk.find(needle), std::string::npos);
    EXPECT_EQ(on_disk.find(encoded.substr(0, 64)), std::string::npos);
    EXPECT_EQ(on_disk.find("SECRET-"), std::string::npos);

    // Were it run again, the missing file would fail the call.
    std::filesystem::remove(files / "secret.env");
    auto repeat = call("r", "file.read", read_payload(), deadline);
    ASSERT_TRUE(repeat.has_value()) << outcome(repeat);
    EXPECT_EQ(write_canonical_json(*repeat), kMarker);
    EXPECT_EQ(outcome(call("r", "file.read", read_payload("other.env"), deadline)), kConflict);
    EXPECT_EQ(outcome(call("r", "file.read", read_payload(), deadline + 1)), "ok")
        << "the deadline is not part of the fingerprint";
}

// Which stored results the scrub replaces: those that carry content; the others stay as
// they were, whatever their deadline.
TEST_F(JournalRetention, OnlyResultsThatCarryContentAreScrubbed) {
    write_file("a.txt", "alpha beta");
    std::filesystem::create_directory(temp.path() / "chosen");
    auto granted = host->grants().grant("user-1", temp.path() / "chosen");
    ASSERT_TRUE(granted.has_value()) << outcome(granted);
    struct Case {
        char const* action;
        Json payload;
        char const* thread;
        bool scrubbed;
    };
    Case const cases[] = {
        {"file.read", in_workspace({{"path", "a.txt"}}), "thread-1", true},
        {"file.list", in_workspace({{"path", "."}}), "thread-1", true},
        {"file.grep", in_workspace({{"path", ""}, {"pattern", "beta"}, {"paths", Json::array({"a.txt"})}}), "thread-1", true},
        {"folder.list", {{"folderId", granted->id}, {"path", ""}}, "", true},
        {"file.write", in_workspace({{"path", "b.txt"}, {"content", "YmV0YQ=="}}), "thread-1", false},
        {"file.mkdir", in_workspace({{"path", "sub"}}), "thread-1", false},
        {"workspace.ensure", Json::object(), "thread-1", false},
        {"workspace.check", Json::object(), "thread-1", false},
        {"file.binary.begin", in_workspace({{"path", "a.txt"}}), "thread-1", false},
    };
    auto const deadline = deadline_in(1s);
    std::map<std::string, std::string> stored;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.action);
        auto answer = call(c.action, c.action, c.payload, deadline, c.thread);
        ASSERT_TRUE(answer.has_value()) << outcome(answer);
        stored[c.action] = write_canonical_json(*answer);
    }
    auto transfer = (*call("chunk-begin", "file.binary.begin", in_workspace({{"path", "a.txt"}}), deadline))["transferId"];
    ASSERT_TRUE(call("file.binary.chunk", "file.binary.chunk",
                     in_workspace({{"path", "a.txt"}, {"transferId", transfer}, {"offset", 0}}), deadline));

    clock->advance(1s + kScrubMargin + 1ms);
    auto report = host->journal().scrub_expired();
    ASSERT_TRUE(report.has_value()) << outcome(report);
    EXPECT_EQ(report->scrubbed_rows, 5);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(row(c.action), "done|" + (c.scrubbed ? std::string(kMarker) : stored[c.action]) + "|0");
    }
    EXPECT_EQ(row("file.binary.chunk"), std::string("done|") + kMarker + "|0");
}

TEST_F(JournalRetention, TheFileShrinksBackAfterTheScrub) {
    write_file("big.bin", secret_content(1 << 20));
    auto const small = database_size();
    auto const deadline = deadline_in(1s);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(call("big-" + std::to_string(i), "file.read", read_payload("big.bin"), deadline));
    auto const grown = database_size();
    EXPECT_GT(grown, small + 8 * (1 << 20));

    clock->advance(1s + kScrubMargin + 1ms);
    auto report = host->journal().scrub_expired();
    ASSERT_TRUE(report.has_value()) << outcome(report);
    EXPECT_EQ(report->scrubbed_rows, 8);
    EXPECT_LT(database_size(), small + (256u << 10));
    RawDatabase db(database_file(host->root()));
    EXPECT_EQ(db.scalar("PRAGMA freelist_count"), "0");
    EXPECT_EQ(db.scalar("PRAGMA auto_vacuum"), "2");
}

TEST_F(JournalRetention, TheWorkerScrubsAfterCallsWithoutBeingAsked) {
    reopen({.background = true, .interval = std::chrono::hours(1), .calls_per_pass = 2, .rows_per_batch = 1});
    write_file("secret.env", "TOKEN=x");
    auto const passed = deadline_in(-kScrubMargin - 1s);
    ASSERT_TRUE(call("a", "file.read", read_payload(), passed));
    ASSERT_TRUE(call("b", "file.read", read_payload(), passed));
    EXPECT_TRUE(test_support::wait_until([&] {
        return row("a") == std::string("done|") + kMarker + "|0" && row("b") == std::string("done|") + kMarker + "|0";
    }));
}

TEST_F(JournalRetention, StartUpScrubsWhatExpiredWhileTheProgramWasNotRunning) {
    write_file("secret.env", "TOKEN=x");
    ASSERT_TRUE(call("a", "file.read", read_payload(), deadline_in(1s)));
    clock->advance(1s + kScrubMargin + 1ms);
    reopen({.background = true});
    EXPECT_TRUE(test_support::wait_until([&] { return row("a") == std::string("done|") + kMarker + "|0"; }));
}

// The process dies inside a scrub batch: the batch is one statement, so it is undone as
// a whole, the earlier batches stay, and the next pass finishes the work.
TEST_F(JournalRetention, CrashInTheMiddleOfABatchLeavesAConsistentDatabase) {
    write_file("secret.env", secret_content(20'000));
    auto const deadline = deadline_in(1s);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(call("r" + std::to_string(i), "file.read", read_payload(), deadline));
    host.reset();

    auto scrub_until_the_crash = [&](LocalHost& child_host) {
        clock->advance(1s + kScrubMargin + 1ms);
        // Dies on the first row of the second batch, the first batch committed.
        child_host.with_database([](sqlite::Database& db) {
            static int updated_rows = 0;
            sqlite3_update_hook(
                db.handle(),
                [](void*, int operation, char const*, char const* table, sqlite3_int64) {
                    if (operation == SQLITE_UPDATE && std::string_view(table) == "local_invocations" &&
                        ++updated_rows == 3)
                        ::_exit(0);
                },
                nullptr);
            return 0;
        });
        (void)child_host.journal().scrub_expired();
        return 3;  // the hook did not fire
    };
    LocalHostOptions const small_batches{temp.path() / "data", clock, {.background = false, .rows_per_batch = 2}};
    ASSERT_EQ(exit_status_of_crash(small_batches, scrub_until_the_crash), 0);

    clock->advance(1s + kScrubMargin + 1ms);
    reopen();
    {
        RawDatabase db(database_file(host->root()));
        EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.scalar("SELECT count(*) FROM local_invocations WHERE result='" + std::string(kMarker) + "'"), "2");
        // Every row says truthfully whether it still holds content.
        EXPECT_EQ(db.scalar("SELECT count(*) FROM local_invocations WHERE (result='" + std::string(kMarker) +
                            "') = (holds_content=1)"),
                  "0");
    }
    auto report = host->journal().scrub_expired();
    ASSERT_TRUE(report.has_value()) << outcome(report);
    EXPECT_EQ(report->scrubbed_rows, 3);
    for (int i = 0; i < 5; ++i) {
        auto repeat = call("r" + std::to_string(i), "file.read", read_payload(), deadline);
        ASSERT_TRUE(repeat.has_value()) << outcome(repeat);
        EXPECT_EQ(write_canonical_json(*repeat), kMarker);
    }
}

}  // namespace
}  // namespace corbelwick::local_host
