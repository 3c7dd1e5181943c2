#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "local_host/journal/journal.hpp"
#include "answer_value.hpp"
#include "local_host_test_support.hpp"

namespace corbelwick::local_host {
namespace {

using testing::database_file;
using testing::open_host;
using testing::exit_status_of_crash;
using testing::exit_when_a_result_is_recorded;
using testing::outcome;
using testing::RawDatabase;
using testing::TempDir;

constexpr char kUnknown[] = "OUTCOME_UNKNOWN: This call was already started. It will not be executed twice.";
constexpr char kConflict[] = "INVOCATION_CONFLICT: Invocation parameters changed";

Json parse(std::string_view text) { return parse_strict_json(text).value(); }

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    void reopen() {
        host.reset();
        host = open_host(temp.path() / "data");
        ASSERT_TRUE(host);
    }

    HostResult<Json> dispatch(std::string_view id, std::string_view action, std::string_view payload,
                              std::string_view owner = "user-1", std::string_view thread = "thread-1") {
        auto lease = host->admission().enter();
        EXPECT_TRUE(lease.has_value());
        return testing::answer_value(host->dispatch({std::string(id), std::string(owner), std::string(thread),
                                                     std::string(action), parse(payload), kNoDeadline}));
    }

    std::string row(std::string_view id) {
        RawDatabase db(database_file(host->root()));
        return db.scalar("SELECT state||'|'||ifnull(result,'NULL') FROM local_invocations WHERE id='" +
                         std::string(id) + "'");
    }

    TempDir temp;
    std::shared_ptr<LocalHost> host;
};

TEST(Fingerprint, IsCanonicalWhateverTheWireForm) {
    auto a = invocation_fingerprint("u", "t", "file.write", parse(R"({"b": [1, 2.0, 1e2], "a": {"y": null, "x": "\/é"}})")).value();
    auto b = invocation_fingerprint("u", "t", "file.write", parse(R"({"a":{"x":"/é","y":null},"b":[1,2.0,100.0]})")).value();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, R"(["u","t","file.write",{"a":{"x":"/é","y":null},"b":[1,2.0,100.0]}])");
    EXPECT_EQ(invocation_fingerprint("u\"", "t\n", "a", Json()), R"(["u\"","t\n","a",null])");
    EXPECT_NE(invocation_fingerprint("u", "t", "a", parse("1")), invocation_fingerprint("u", "t", "a", parse("1.0")));
}

TEST_F(JournalTest, RepeatGetsTheStoredResultWithoutRunningAgain) {
    auto first = dispatch("call-1", "workspace.ensure", "{}");
    ASSERT_TRUE(first.has_value()) << outcome(first);
    EXPECT_EQ(row("call-1"), "done|" + write_canonical_json(*first));

    // Were it run again, the swapped root would fail the call.
    std::filesystem::path files = (*first)["path"].get<std::string>();
    std::filesystem::rename(files, temp.path() / "away");
    auto again = dispatch("call-1", "workspace.ensure", " { } ");
    ASSERT_TRUE(again.has_value()) << outcome(again);
    EXPECT_EQ(*again, *first);
}

TEST_F(JournalTest, KeyOrderAndSpacingMakeAReplayNotAConflict) {
    ASSERT_TRUE(dispatch("call-1", "command.cancel", R"({"executionId":"x","extra":[1,{"b":1,"a":2}]})"));
    auto replay = dispatch("call-1", "command.cancel", R"({ "extra" : [1, {"a":2, "b":1}], "executionId" : "x" })");
    EXPECT_EQ(outcome(replay), "ok");
}

TEST_F(JournalTest, SameIdWithOtherParametersIsAConflict) {
    ASSERT_TRUE(dispatch("call-1", "command.cancel", R"({"executionId":"x"})"));
    ASSERT_FALSE(dispatch("call-2", "command.cancel", "{}"));  // fails: no executionId
    struct Case {
        char const* name;
        char const* id;
        char const* action;
        char const* payload;
        char const* owner;
        char const* thread;
    };
    Case const cases[] = {
        {"other owner", "call-1", "command.cancel", R"({"executionId":"x"})", "user-2", "thread-1"},
        {"other thread", "call-1", "command.cancel", R"({"executionId":"x"})", "user-1", "thread-2"},
        {"other action", "call-1", "workspace.check", R"({"executionId":"x"})", "user-1", "thread-1"},
        {"other value", "call-1", "command.cancel", R"({"executionId":"y"})", "user-1", "thread-1"},
        {"integer and float differ", "call-1", "command.cancel", R"({"executionId":"x","n":1})", "user-1", "thread-1"},
        {"after a failed run", "call-2", "command.cancel", R"({"executionId":"x"})", "user-1", "thread-1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(dispatch(c.id, c.action, c.payload, c.owner, c.thread)), kConflict);
    }
    EXPECT_EQ(row("call-1"), R"(done|{"confirmed":false})");
}

TEST_F(JournalTest, EmptyIdIsJournaledLikeAnyOther) {
    // An empty ID handed over as a view without storage is still the key of its row.
    ASSERT_TRUE(dispatch(std::string_view(), "command.cancel", R"({"executionId":"x"})"));
    EXPECT_EQ(row(""), R"(done|{"confirmed":false})");
    EXPECT_EQ(outcome(dispatch(std::string_view(), "command.cancel", R"({"executionId":"y"})")), kConflict);
    EXPECT_EQ(outcome(dispatch("", "command.cancel", R"({"executionId":"x"})")), "ok");
}

TEST_F(JournalTest, TextsThatAreNotUtf8AreRefusedBeforeTheJournal) {
    // Written lossily, these would share one fingerprint, and the second owner would get
    // the first one's stored result.
    constexpr char kRefused[] = "INVALID_CALL: Invocation texts must be valid UTF-8";
    auto call = [&](std::string_view owner, std::string_view thread, std::string_view action, Json payload) {
        auto lease = host->admission().enter();
        return outcome(host->dispatch(
            {"call-1", std::string(owner), std::string(thread), std::string(action), std::move(payload), kNoDeadline}));
    };
    Json const cancel{{"executionId", "x"}};
    EXPECT_EQ(call("user-\xff", "thread-1", "command.cancel", cancel), kRefused);
    EXPECT_EQ(call("user-\xfe", "thread-1", "command.cancel", cancel), kRefused);
    EXPECT_EQ(call("user-1", "thread-\xc3", "command.cancel", cancel), kRefused);
    EXPECT_EQ(call("user-1", "thread-1", "command.cancel\x80", cancel), kRefused);
    EXPECT_EQ(call("user-1", "thread-1", "command.cancel", Json{{"executionId", "x\xff"}}), kRefused);
    EXPECT_EQ(call("user-1", "thread-1", "command.cancel", Json{{"executionId", "x"}, {"k\xff", 1}}), kRefused);
    EXPECT_EQ(call("user-1", "thread-1", "command.cancel", Json{{"executionId", "x"}, {"l", {1, "\xed\xa0\x80"}}}),
              kRefused);
    EXPECT_EQ(row("call-1"), "");
    EXPECT_EQ(call("user-1", "thread-1", "command.cancel", Json{{"executionId", "caf\xc3\xa9"}}), "ok");
}

TEST_F(JournalTest, FailedCallIsNeverRunTwiceAcrossRestarts) {
    auto failed = dispatch("call-1", "workspace.ensure", R"({"workspaceId":"not-a-uuid"})");
    EXPECT_EQ(outcome(failed), "INVALID_WORKSPACE_ID: Workspace ID must be a UUID.");
    EXPECT_EQ(row("call-1"), "running|NULL");
    EXPECT_EQ(outcome(dispatch("call-1", "workspace.ensure", R"({"workspaceId":"not-a-uuid"})")), kUnknown);
    reopen();
    EXPECT_EQ(row("call-1"), "unknown|NULL");
    EXPECT_EQ(outcome(dispatch("call-1", "workspace.ensure", R"({"workspaceId":"not-a-uuid"})")), kUnknown);
}

TEST_F(JournalTest, StartUpChangesOnlyRunningRows) {
    {
        RawDatabase db(database_file(host->root()));
        db.exec("INSERT INTO local_invocations(id,payload,state,result) VALUES('r','p','running',NULL),('d','p','done','{}'),"
                "('u','p','unknown',NULL),('o','p','other',NULL)");
    }
    reopen();
    RawDatabase db(database_file(host->root()));
    EXPECT_EQ(db.scalar("SELECT group_concat(id||'='||state) FROM (SELECT * FROM local_invocations ORDER BY id)"),
              "d=done,o=other,r=unknown,u=unknown");
}

TEST_F(JournalTest, CancelledIdIsRefusedBeforeTheJournal) {
    ASSERT_TRUE(dispatch("call-1", "command.cancel", R"({"executionId":"x"})"));
    host->executions().cancel("call-1");
    host->executions().cancel("call-2");
    EXPECT_EQ(outcome(dispatch("call-1", "command.cancel", R"({"executionId":"x"})")),
              "CALL_CANCELLED: Invocation was cancelled before execution");
    EXPECT_EQ(outcome(dispatch("call-2", "command.cancel", R"({"executionId":"x"})")),
              "CALL_CANCELLED: Invocation was cancelled before execution");
    EXPECT_EQ(row("call-2"), "");
    // A cancel action names another call; that call is refused afterwards.
    ASSERT_TRUE(dispatch("call-3", "command.cancel", R"({"executionId":"call-4"})"));
    EXPECT_EQ(outcome(dispatch("call-4", "workspace.check", "{}")),
              "CALL_CANCELLED: Invocation was cancelled before execution");
}

TEST_F(JournalTest, UnreadableStoredResultIsInvalidJournal) {
    {
        RawDatabase db(database_file(host->root()));
        auto fingerprint = invocation_fingerprint("user-1", "thread-1", "workspace.check", Json::object()).value();
        db.exec("INSERT INTO local_invocations(id,payload,state,result) VALUES('n','" + fingerprint + "','done',NULL),('b','" + fingerprint +
                "','done','{not json')");
    }
    for (auto id : {"n", "b"}) {
        SCOPED_TRACE(id);
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto replay = dispatch(id, "workspace.check", "{}");
            ASSERT_FALSE(replay.has_value());
            EXPECT_EQ(replay.error().code, codes::INVALID_JOURNAL);
        }
    }
}

TEST_F(JournalTest, FolderReadStoresOnlyTheMarker) {
    auto folder = temp.path() / "folder";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "a.txt", std::ios::binary) << "hello";
    auto granted = host->grants().grant("user-1", folder);
    ASSERT_TRUE(granted.has_value());
    std::string const payload = R"({"folderId":")" + granted->id + R"(","path":"a.txt"})";

    auto first = dispatch("f", "folder.read", payload, "user-1", "");
    ASSERT_TRUE(first.has_value()) << outcome(first);
    EXPECT_EQ(*first, parse(R"({"content":"aGVsbG8="})"));
    EXPECT_EQ(row("f"), R"(done|{"expired":true})");
    auto replay = dispatch("f", "folder.read", payload, "user-1", "");
    ASSERT_TRUE(replay.has_value()) << outcome(replay);
    EXPECT_EQ(*replay, parse(R"({"expired":true})"));
}

TEST_F(JournalTest, ReplayedWriteDoesNotWriteAgain) {
    auto bound = host->workspaces().ensure_bound("user-1", "thread-1", std::nullopt, std::nullopt);
    ASSERT_TRUE(bound.has_value());
    std::string const payload = R"({"workspaceId":")" + bound->id + R"(","path":"a.txt","content":"b25l"})";
    auto first = dispatch("w", "file.write", payload);
    ASSERT_TRUE(first.has_value()) << outcome(first);
    std::ofstream(bound->path / "a.txt", std::ios::binary | std::ios::trunc) << "changed";
    auto replay = dispatch("w", "file.write", payload);
    ASSERT_TRUE(replay.has_value()) << outcome(replay);
    EXPECT_EQ(*replay, *first);
    std::ifstream in(bound->path / "a.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "changed");
}

TEST_F(JournalTest, ConcurrentCallsWithOneNewIdRunOnce) {
    constexpr int kCalls = 8;
    std::vector<std::string> outcomes(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i)
        threads.emplace_back([&, i] { outcomes[i] = outcome(dispatch("same", "workspace.ensure", "{}")); });
    for (auto& t : threads)
        t.join();
    int ran = 0;
    for (auto const& o : outcomes) {
        if (o == "ok")
            ++ran;
        else
            EXPECT_EQ(o, kUnknown);
    }
    // One run; a later caller may also have replayed its stored result.
    EXPECT_GE(ran, 1);
    RawDatabase db(database_file(host->root()));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM workspaces"), "1");
}

// The process dies between recording the call as running and recording its result: the
// action took effect, the result never reached the journal.
TEST_F(JournalTest, CallInterruptedByACrashAnswersOutcomeUnknown) {
    host.reset();
    ASSERT_EQ(exit_status_of_crash({.data_dir = temp.path() / "data"},
                                   [](LocalHost& child_host) {
                                       // Dies as the result is being recorded: the running row is committed already.
                                       exit_when_a_result_is_recorded(child_host);
                                       (void)child_host.dispatch({"crash", "user-1", "thread-1", "workspace.ensure",
                                                                  Json::object(), kNoDeadline});
                                       return 3;  // the hook did not fire
                                   }),
              0);

    reopen();
    EXPECT_EQ(row("crash"), "unknown|NULL");
    // The action ran once in the child; asking again must not run it.
    RawDatabase db(database_file(host->root()));
    auto workspace_id = db.scalar("SELECT id FROM workspaces WHERE thread_id='thread-1'");
    ASSERT_FALSE(workspace_id.empty());
    std::filesystem::rename(host->workspace_base() / workspace_id, temp.path() / "moved");
    EXPECT_EQ(outcome(dispatch("crash", "workspace.ensure", "{}")), kUnknown);
    EXPECT_FALSE(std::filesystem::exists(host->workspace_base() / workspace_id));
}

}  // namespace
}  // namespace corbelwick::local_host
