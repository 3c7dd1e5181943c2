// A journal table written before deadlines were recorded, in a database of every older
// schema version: the columns are added, rows keep their values, finished results that
// carry content get a deadline a day after the migration, and the file learns to shrink.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "local_host/journal/journal.hpp"
#include "answer_value.hpp"
#include "local_host_test_support.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::chrono_literals;
using testing::database_file;
using testing::open_host;
using testing::outcome;
using testing::RawDatabase;
using testing::TempDir;

constexpr char kOldJournal[] =
    "CREATE TABLE local_invocations(id TEXT PRIMARY KEY,payload TEXT NOT NULL,state TEXT NOT NULL,result TEXT);"
    "INSERT INTO local_invocations VALUES"
    "('read','[\"u\",\"t\",\"file.read\",{\"path\":\"a\"}]','done','{\"content\":\"U0VDUkVU\"}'),"
    "('write','[\"u\",\"t\",\"file.write\",{\"path\":\"a\"}]','done','{\"backupId\":null,\"bytes\":1}'),"
    "('folder','[\"u\",\"\",\"folder.read\",{\"path\":\"a\"}]','done','{\"expired\":true}'),"
    "('running','[\"u\",\"t\",\"file.read\",{}]','running',NULL),"
    "('odd','not json','done','{}');";

struct OlderSchema {
    char const* name;
    char const* schema;
};
constexpr OlderSchema kOlderSchemas[] = {
    {"no versioned schema yet", ""},
    {"version 1",
     "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
     "NULL, UNIQUE(owner_id, thread_id)); PRAGMA user_version=1;"},
    {"version 3",
     "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
     "NULL, root_device INTEGER, root_inode INTEGER, selected_path TEXT, directory_grant_id TEXT, UNIQUE(owner_id, "
     "thread_id)); PRAGMA user_version=3;"},
    {"version 4",
     "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
     "NULL, root_device INTEGER, root_inode INTEGER, selected_path TEXT, directory_grant_id TEXT, UNIQUE(owner_id, "
     "thread_id)); CREATE TABLE directory_grants (id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, path TEXT NOT NULL, "
     "root_device INTEGER NOT NULL, root_inode INTEGER NOT NULL); PRAGMA user_version=4;"},
};

TEST(JournalMigration, OlderJournalTablesGetTheNewColumnsFromEverySchema) {
    for (auto const& c : kOlderSchemas) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        auto const data = temp.path() / "data";
        std::filesystem::create_directories(data / "local-host");
        {
            RawDatabase db(database_file(data));
            db.exec(std::string(c.schema) + kOldJournal);
        }
        auto clock = std::make_shared<ManualClock>();
        auto const day_later = std::to_string(unix_millis(clock->wall_now() + 24h));
        for (int start = 0; start < 2; ++start) {  // the second start changes nothing
            auto host = open_host({data, clock, {.background = false}});
            ASSERT_TRUE(host);
            RawDatabase db(database_file(data));
            EXPECT_EQ(db.scalar("SELECT group_concat(id||'|'||state||'|'||ifnull(result,'NULL')||'|'||"
                                "ifnull(deadline,'NULL')||'|'||holds_content,' ') FROM (SELECT * FROM "
                                "local_invocations ORDER BY id)"),
                      "folder|done|{\"expired\":true}|NULL|0 odd|done|{}|NULL|0 read|done|{\"content\":\"U0VDUkVU\"}|" +
                          day_later + "|1 running|unknown|NULL|NULL|0 write|done|{\"backupId\":null,\"bytes\":1}|NULL|0");
            EXPECT_EQ(db.scalar("PRAGMA auto_vacuum"), "2");
            EXPECT_EQ(db.scalar("PRAGMA user_version"), "4");
        }

        // A day and the margin later the old content goes, and only that.
        auto host = open_host({data, clock, {.background = false}});
        ASSERT_TRUE(host);
        clock->advance(24h + kScrubMargin + 1ms);
        auto report = host->journal().scrub_expired();
        ASSERT_TRUE(report.has_value()) << outcome(report);
        EXPECT_EQ(report->scrubbed_rows, 1);
        RawDatabase db(database_file(data));
        EXPECT_EQ(db.scalar("SELECT result FROM local_invocations WHERE id='read'"), "{\"expired\":true}");
        EXPECT_EQ(db.scalar("SELECT result FROM local_invocations WHERE id='write'"), "{\"backupId\":null,\"bytes\":1}");
    }
}

// The journal table as it was before result bytes could be kept apart, with rows in every
// state: the column is added empty, every row keeps its values (only "running" becomes
// "unknown"), and repeats answer from the old rows as before, also after the scrub.
TEST(JournalMigration, ATableWithoutKeptBytesGetsTheColumnAndAnswersAsBefore) {
    TempDir temp;
    auto const data = temp.path() / "data";
    std::filesystem::create_directories(data / "local-host");
    auto clock = std::make_shared<ManualClock>();
    auto const deadline = unix_millis(clock->wall_now() + 1h);
    auto const chunk_payload = Json{{"offset", 0}, {"path", "a"}, {"transferId", "x"}, {"workspaceId", "w"}};
    auto const fingerprint = [](char const* action, Json const& payload) {
        return invocation_fingerprint("u", "t", action, payload).value();
    };
    {
        RawDatabase db(database_file(data));
        db.exec(
            "CREATE TABLE local_invocations(id TEXT PRIMARY KEY,payload TEXT NOT NULL,state TEXT NOT NULL,result "
            "TEXT,deadline INTEGER,holds_content INTEGER NOT NULL DEFAULT 0);"
            "CREATE INDEX local_invocations_expiring ON local_invocations(deadline) WHERE holds_content=1;"
            "INSERT INTO local_invocations VALUES"
            "('chunk','" + fingerprint("file.binary.chunk", chunk_payload) + "','done',"
            "'{\"content\":\"U0VDUkVU\",\"done\":true,\"offset\":0,\"transferId\":\"x\"}'," +
            std::to_string(deadline) + ",1),"
            "('scrubbed','" + fingerprint("file.read", Json::object()) + "','done','{\"expired\":true}',1,0),"
            "('write','" + fingerprint("file.write", Json::object()) + "','done','{\"backupId\":null,\"bytes\":1}',NULL,0),"
            "('running','" + fingerprint("file.read", Json{{"path", "r"}}) + "','running',NULL,5,0),"
            "('unknown','" + fingerprint("file.read", Json{{"path", "u"}}) + "','unknown',NULL,5,0);");
    }
    auto const rows = [&] {
        RawDatabase db(database_file(data));
        return db.scalar("SELECT group_concat(id||'|'||state||'|'||ifnull(result,'NULL')||'|'||ifnull(deadline,'NULL')"
                         "||'|'||holds_content||'|'||typeof(result_content),' ') FROM (SELECT * FROM "
                         "local_invocations ORDER BY id)");
    };
    auto const expected = "chunk|done|{\"content\":\"U0VDUkVU\",\"done\":true,\"offset\":0,\"transferId\":\"x\"}|" +
                          std::to_string(deadline) +
                          "|1|null running|unknown|NULL|5|0|null scrubbed|done|{\"expired\":true}|1|0|null "
                          "unknown|unknown|NULL|5|0|null write|done|{\"backupId\":null,\"bytes\":1}|NULL|0|null";
    for (int start = 0; start < 2; ++start) {  // the second start changes nothing
        auto host = open_host({data, clock, {.background = false}});
        ASSERT_TRUE(host);
        EXPECT_EQ(rows(), expected);
    }

    auto host = open_host({data, clock, {.background = false}});
    ASSERT_TRUE(host);
    auto const repeat = [&](char const* id, char const* action, Json const& payload) {
        auto lease = host->admission().enter();
        EXPECT_TRUE(lease.has_value());
        auto answer =
            testing::answer_value(host->dispatch({std::string(id), "u", "t", std::string(action), payload, kNoDeadline}));
        return answer ? write_canonical_json(*answer) : answer.error().text();
    };
    EXPECT_EQ(repeat("chunk", "file.binary.chunk", chunk_payload),
              R"({"content":"U0VDUkVU","done":true,"offset":0,"transferId":"x"})");
    EXPECT_EQ(repeat("scrubbed", "file.read", Json::object()), R"({"expired":true})");
    EXPECT_EQ(repeat("write", "file.write", Json::object()), R"({"backupId":null,"bytes":1})");
    for (auto [id, path] : {std::pair{"running", "r"}, std::pair{"unknown", "u"}})
        EXPECT_EQ(repeat(id, "file.read", Json{{"path", path}}),
                  "OUTCOME_UNKNOWN: This call was already started. It will not be executed twice.");

    clock->advance(1h + kScrubMargin + 1ms);
    auto report = host->journal().scrub_expired();
    ASSERT_TRUE(report.has_value()) << outcome(report);
    EXPECT_EQ(report->scrubbed_rows, 1);
    EXPECT_EQ(repeat("chunk", "file.binary.chunk", chunk_payload), R"({"expired":true})");
}

}  // namespace
}  // namespace corbelwick::local_host
