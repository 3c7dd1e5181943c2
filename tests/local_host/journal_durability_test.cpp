// Journal rows of read-only calls are committed without waiting for the disk, those of
// calls with an effect wait for it; either way a crash of the process loses nothing, and
// repeats answer exactly as before.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "journal_fixture.hpp"
#include "local_host/actions/action_table.hpp"
#include "support/wait.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::chrono_literals;
using testing::JournalFixture;
using testing::exit_status_of_crash;
using testing::exit_when_a_result_is_recorded;
using testing::outcome;

constexpr char kUnknown[] = "OUTCOME_UNKNOWN: This call was already started. It will not be executed twice.";

// The statements the host's connection runs, in order.
class StatementLog {
public:
    explicit StatementLog(LocalHost& host) : host_(host) {
        host_.with_database([this](sqlite::Database& db) {
            sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &StatementLog::record, this);
            return 0;
        });
    }
    ~StatementLog() {
        host_.with_database([](sqlite::Database& db) { return sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
    }
    // The synchronous setting in force at each COMMIT, "FULL" or "NORMAL".
    std::vector<std::string> commits() const {
        std::vector<std::string> out;
        std::string mode = "FULL";
        for (auto const& sql : statements_) {
            if (sql.starts_with("PRAGMA synchronous="))
                mode = sql.substr(19, sql.find(';') - 19);
            else if (sql == "COMMIT" || sql.starts_with("UPDATE local_invocations SET state='done'"))
                out.push_back(mode);
        }
        return out;
    }

private:
    static int record(unsigned, void* self, void*, void* sql) {
        static_cast<StatementLog*>(self)->statements_.emplace_back(static_cast<char const*>(sql));
        return 0;
    }
    LocalHost& host_;
    std::vector<std::string> statements_;
};

std::string synchronous_setting(LocalHost& host) {
    return host.with_database([](sqlite::Database& db) {
        auto statement = db.prepare("PRAGMA synchronous");
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->bind({}).has_value());
        EXPECT_TRUE(statement->step().value_or(false));
        return std::to_string(statement->int64(0).value_or(-1));
    });
}

class JournalDurability : public JournalFixture {};

TEST_F(JournalDurability, EachActionCommitsWithTheDurabilityOfItsClass) {
    write_file("a.txt", "alpha");
    struct Case {
        char const* action;
        Json payload;
        char const* mode;  // at the commit of the "running" row and at the result
    };
    Case const cases[] = {
        {"file.read", in_workspace({{"path", "a.txt"}}), "NORMAL"},
        {"file.list", in_workspace({{"path", "."}}), "NORMAL"},
        {"file.grep", in_workspace({{"path", ""}, {"pattern", "alpha"}, {"paths", Json::array({"a.txt"})}}), "NORMAL"},
        {"file.binary.begin", in_workspace({{"path", "a.txt"}}), "NORMAL"},
        {"file.binary.close", in_workspace({{"path", "a.txt"}, {"transferId", "none"}}), "NORMAL"},
        {"workspace.check", Json::object(), "NORMAL"},
        {"file.write", in_workspace({{"path", "b.txt"}, {"content", "YmV0YQ=="}}), "FULL"},
        {"file.mkdir", in_workspace({{"path", "sub"}}), "FULL"},
        {"workspace.ensure", Json::object(), "FULL"},
        {"command.cancel", {{"executionId", "nothing"}}, "FULL"},
        {"file.unknown", in_workspace({{"path", "a.txt"}}), "FULL"},  // fails: only the running row
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.action);
        {
            StatementLog log(*host);
            (void)call(std::string("id-") + c.action, c.action, c.payload, kNoDeadline);
            auto const commits = log.commits();
            ASSERT_FALSE(commits.empty());
            for (auto const& mode : commits)
                EXPECT_EQ(mode, c.mode);
        }
        EXPECT_EQ(synchronous_setting(*host), "2") << "FULL is restored on the connection";
    }
}

TEST_F(JournalDurability, ARefusedReadOnlyRepeatRestoresFull) {
    write_file("a.txt", "alpha");
    ASSERT_TRUE(call("r", "file.read", in_workspace({{"path", "a.txt"}}), kNoDeadline));
    EXPECT_FALSE(call("r", "file.read", in_workspace({{"path", "other"}}), kNoDeadline));
    EXPECT_EQ(synchronous_setting(*host), "2");
}

// A forked child runs one call and dies at a chosen point; the reopened host is asked
// the same call again, as the service would after a crash.
struct CrashCase {
    char const* name;
    char const* action;
    bool dies_before_result;  // else dies right after the call returned, without closing
    char const* repeat;       // "stored" or the error text
};
constexpr CrashCase kCrashes[] = {
    {"read-only call finished", "file.read", false, "stored"},
    {"read-only call interrupted", "file.read", true, kUnknown},
    {"effectful call finished", "file.write", false, "stored"},
    {"effectful call interrupted", "file.write", true, kUnknown},
};

TEST_F(JournalDurability, AfterAProcessCrashRepeatsAnswerAsBefore) {
    for (auto const& c : kCrashes) {
        SCOPED_TRACE(c.name);
        auto const id = std::string("crash-") + c.name;
        bool const reads = std::string_view(c.action) == "file.read";
        // A write creates a new file each time; a read reads the one file.
        std::string const target = reads ? "a.txt" : id + ".txt";
        write_file("a.txt", "before");
        Json const payload = reads ? in_workspace({{"path", target}})
                                   : in_workspace({{"path", target}, {"content", "YWZ0ZXI="}});
        host.reset();
        ASSERT_EQ(exit_status_of_crash({.data_dir = temp.path() / "data"},
                                       [&](LocalHost& child_host) {
                                           if (c.dies_before_result) exit_when_a_result_is_recorded(child_host);
                                           auto answer = child_host.dispatch(
                                               {id, "user-1", "thread-1", c.action, payload, kNoDeadline});
                                           return !c.dies_before_result && answer ? 0 : 3;
                                       }),
                  0);

        reopen();
        // Ran once in the child: a second run would read or write again.
        write_file(target, "changed since");
        auto repeat = call(id, c.action, payload, kNoDeadline);
        if (std::string_view(c.repeat) == "stored") {
            ASSERT_TRUE(repeat.has_value()) << outcome(repeat);
            if (reads)
                EXPECT_EQ(base64_decode((*repeat)["content"].get<std::string>()).value(), "before");
            else
                EXPECT_EQ((*repeat)["bytes"], 5);
        } else {
            EXPECT_EQ(outcome(repeat), c.repeat);
        }
        std::ifstream in(files / target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "changed since");
    }
}

// With the worker running, SQLite's own copies of the log into the file are off (a commit
// no longer pays for them); the worker makes them once the log has grown.
TEST_F(JournalDurability, TheWorkerCopiesTheLogIntoTheFile) {
    reopen({.background = true, .interval = std::chrono::hours(1), .calls_per_pass = 1'000'000});
    std::string big(1 << 20, 'x');
    write_file("big.bin", big);
    auto const file = testing::database_file(host->root());
    auto const before = std::filesystem::file_size(file);
    for (int i = 0; i < 4; ++i)  // about 1,400 pages of results
        ASSERT_TRUE(call("big-" + std::to_string(i), "file.read", in_workspace({{"path", "big.bin"}}), kNoDeadline));
    EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::file_size(file) > before + (4u << 20); }));
}

TEST(ActionTable, ReadOnlyAndContentAreOptedIntoByName) {
    EXPECT_EQ(find_action("file.read").journal.effect, CallEffect::read_only);
    EXPECT_EQ(find_action("file.write").journal.effect, CallEffect::changes_state);
    EXPECT_EQ(find_action("folder.read").journal.stored, StoredResult::marker_only);
    EXPECT_EQ(find_action("file.binary.chunk").journal.content, ContentForm::bytes_apart);
    // A name the table does not know gets the safe rule on both counts, waits its turn,
    // and needs a workspace and "path" before it is refused.
    for (auto name : {"file.delete", "File.read", "", "file.read "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_action(name).journal.effect, CallEffect::changes_state);
        EXPECT_EQ(find_action(name).journal.stored, StoredResult::until_deadline);
        EXPECT_EQ(find_action(name).turn, Turn::queued);
        EXPECT_EQ(find_action(name).scope, Scope::workspace_path);
    }
    // Only the check the service waits on runs beside the session's queued calls.
    for (auto name : {"workspace.ensure", "file.read", "command.execute", "command.cancel", "folder.list"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_action(name).turn, Turn::queued);
    }
    EXPECT_EQ(find_action("workspace.check").turn, Turn::immediate);
}

}  // namespace
}  // namespace corbelwick::local_host
