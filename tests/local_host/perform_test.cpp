#include <gtest/gtest.h>

#include <filesystem>

#include "common/json.hpp"
#include "local_host/actions/action_table.hpp"
#include "local_host_test_support.hpp"

namespace corbelwick::local_host {
namespace {

using testing::open_host;
using testing::outcome;
using testing::TempDir;

Json parse(std::string_view text) { return parse_strict_json(text).value(); }

class PerformTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = open_host(temp.path() / "data");
        ASSERT_TRUE(host);
        std::filesystem::create_directory(temp.path() / "chosen");
        auto granted = host->grants().grant("user-1", temp.path() / "chosen");
        ASSERT_TRUE(granted.has_value());
        grant_id = granted->id;
        auto bound = host->workspaces().ensure_bound("user-1", "thread-1", std::nullopt, std::nullopt);
        ASSERT_TRUE(bound.has_value());
        workspace_id = bound->id;
    }

    // Replaces "$W" by the bound workspace ID and "$G" by the grant ID.
    std::string expand(std::string text) const {
        for (auto [key, value] : {std::pair{"$W", workspace_id}, std::pair{"$G", grant_id}})
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, 2, value);
        return text;
    }

    HostResult<Json> perform(std::string_view action, std::string const& payload,
                             std::string_view thread = "thread-1") {
        auto const value = parse(expand(payload));
        return local_host::perform(host->action_context(),
                                   {"call", "user-1", std::string(thread), std::string(action), value});
    }

    TempDir temp;
    std::shared_ptr<LocalHost> host;
    std::string grant_id;
    std::string workspace_id;
};

TEST_F(PerformTest, RoutingOrderAndFieldKinds) {
    struct Case {
        char const* action;
        char const* payload;
        char const* thread;
        char const* expected;  // "ok" or the error text
    };
    constexpr char kUnsupported[] = "UNSUPPORTED_ACTION: The local action is not implemented";
    Case const cases[] = {
        // Folder reads refuse a conversation before anything else.
        {"folder.list", R"({"folderId":"$G","path":""})", "thread-1",
         "INVALID_CALL: Draft folder reads cannot use a conversation."},
        {"folder.read", "{}", "thread-1", "INVALID_CALL: Draft folder reads cannot use a conversation."},
        {"folder.list", R"({"path":""})", "", "INVALID_CALL: Missing folderId"},
        {"folder.list", R"({"folderId":"nope","path":""})", "",
         "DIRECTORY_GRANT_DENIED: The directory grant is unavailable."},
        {"folder.read", R"({"folderId":"$G"})", "", "INVALID_CALL: Missing path"},
        // Unknown actions: the workspace, then "path", then the name.
        {"file.delete", "{}", "thread-1", "INVALID_CALL: Missing workspaceId"},
        {"file.delete", R"({"workspaceId":7})", "thread-1", "INVALID_CALL: Missing workspaceId"},
        {"file.delete", R"({"workspaceId":"$W"})", "thread-1", "INVALID_CALL: Missing path"},
        {"file.delete", R"({"workspaceId":"$W","path":null})", "thread-1", "INVALID_CALL: Missing path"},
        {"file.delete", R"({"workspaceId":"$W","path":""})", "thread-1", kUnsupported},
        {"File.read", R"({"workspaceId":"$W","path":"a"})", "thread-1", kUnsupported},
        {"file.read", R"({"workspaceId":"other","path":"a"})", "thread-1",
         "WORKSPACE_NOT_FOUND: No workspace is authorized for this account."},
        {"file.read", R"({"workspaceId":"$W","path":"a"})", "thread-2",
         "WORKSPACE_NOT_FOUND: No workspace is authorized for this account."},
        {"file.grep", R"({"workspaceId":"$W","pattern":"x","paths":[]})", "thread-1", "INVALID_CALL: Missing path"},
        {"file.binary.close", R"({"workspaceId":"$W","transferId":"t"})", "thread-1", "INVALID_CALL: Missing path"},
        // Commands do not need "path" (see below), but a workspace.
        {"command.execute", R"({"command":"true"})", "thread-1", "INVALID_CALL: Missing workspaceId"},
        // Actions without a workspace.
        {"command.cancel", "{}", "thread-1", "INVALID_CALL: Missing executionId"},
        {"command.cancel", R"({"executionId":""})", "", "ok"},
        {"workspace.check", R"({"workspaceId":"$W"})", "thread-1", "ok"},
        {"workspace.check", R"({"workspaceId":"$W","folderId":"ignored"})", "thread-1", "ok"},
        {"workspace.check", R"({"directoryGrantId":"$G"})", "thread-1",
         "WORKSPACE_BINDING_IMMUTABLE: The working directory binding changed."},
        {"workspace.check", R"({"directoryGrantId":"$G"})", "thread-9", "ok"},
        {"workspace.check", R"({"directoryGrantId":5})", "thread-9", "ok"},
        {"workspace.check", "[]", "thread-1", "ok"},
        {"workspace.ensure", R"({"folderId":null,"directoryGrantId":null})", "thread-2",
         "INVALID_DIRECTORY_GRANT: Specify one directory grant."},
        {"workspace.ensure", R"({"folderId":null})", "thread-2",
         "INVALID_DIRECTORY_GRANT: A non-empty native directory grant is required."},
        {"workspace.ensure", R"({"directoryGrantId":""})", "thread-2",
         "INVALID_DIRECTORY_GRANT: A non-empty native directory grant is required."},
        {"workspace.ensure", R"({"workspaceId":"zz"})", "thread-2", "INVALID_WORKSPACE_ID: Workspace ID must be a UUID."},
        {"workspace.ensure", R"({"workspaceId":17})", "thread-1", "ok"},  // not text: absent
        {"workspace.ensure", R"({"workspaceId":"$W"})", "", 
         "INVALID_IDENTITY: Account and thread IDs must be non-empty bounded identifiers."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.payload + " thread=" + c.thread);
        EXPECT_EQ(outcome(perform(c.action, c.payload, c.thread)), c.expected);
    }
    EXPECT_NE(outcome(perform("command.execute", R"({"workspaceId":"$W"})")), "INVALID_CALL: Missing path");
}

TEST_F(PerformTest, WorkspaceEnsureAnswersTheBoundWorkspace) {
    auto granted = perform("workspace.ensure", R"({"folderId":"$G"})", "thread-2");
    ASSERT_TRUE(granted.has_value()) << outcome(granted);
    EXPECT_EQ((*granted)["path"], std::filesystem::canonical(temp.path() / "chosen").string());
    EXPECT_EQ((*granted)["threadId"], "thread-2");
    auto by_new_key = perform("workspace.ensure", R"({"directoryGrantId":"$G"})", "thread-2");
    ASSERT_TRUE(by_new_key.has_value()) << outcome(by_new_key);
    EXPECT_EQ(*by_new_key, *granted);

    auto private_ws = perform("workspace.ensure", "{}");
    ASSERT_TRUE(private_ws.has_value());
    EXPECT_EQ(*private_ws, (Json{{"id", workspace_id},
                                 {"threadId", "thread-1"},
                                 {"path", (host->workspace_base() / workspace_id / "files").string()}}));
    EXPECT_EQ(outcome(perform("workspace.check", "{}")), "ok");
    EXPECT_EQ(*perform("workspace.check", "{}"), parse(R"({"ready":true})"));
}

TEST_F(PerformTest, CommandCancelRaisesTheFlagAndAnswersUnconfirmed) {
    auto running = host->executions().register_command("cmd-1");
    ASSERT_TRUE(running.has_value());
    auto answer = perform("command.cancel", R"({"executionId":"cmd-1"})");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, parse(R"({"confirmed":false})"));
    EXPECT_TRUE(running->stop_requested());
    EXPECT_EQ(*perform("command.cancel", R"({"executionId":"idle"})"), parse(R"({"confirmed":false})"));
    EXPECT_TRUE(host->executions().is_cancelled("idle"));
}

}  // namespace
}  // namespace corbelwick::local_host
