#pragma once
// A local host opened in a private directory, with a private workspace bound to
// ("user-1", "thread-1"), and calls through the journal as the remote host makes them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/json.hpp"
#include "local_host/answer_value.hpp"
#include "local_host/local_host.hpp"
#include "local_host_files/temp_tree.hpp"

namespace corbelwick::local_host::testing {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = LocalHost::open(tree_ / "data");
        ASSERT_TRUE(opened.has_value()) << opened.error();
        host_ = opened.value();
        workspace_id_ = ensure("user-1", "thread-1");
        root_ = host_->root() / "task-workspaces" / workspace_id_ / "files";
    }

    // Binds a private workspace to (owner, thread) and returns its ID.
    std::string ensure(std::string const& owner, std::string const& thread) {
        auto workspace = host_->workspaces().ensure_bound(owner, thread, std::nullopt, std::nullopt);
        EXPECT_TRUE(workspace.has_value()) << (workspace ? "" : workspace.error().text());
        return workspace ? workspace->id : std::string();
    }

    // One admitted call with a fresh invocation ID.
    HostResult<Json> call(std::string_view action, Json payload, std::string_view owner = "user-1",
                          std::string_view thread = "thread-1") {
        return call_as("call-" + std::to_string(++calls_), action, std::move(payload), owner, thread);
    }
    HostResult<Json> call_as(std::string const& id, std::string_view action, Json payload,
                             std::string_view owner = "user-1", std::string_view thread = "thread-1") {
        auto lease = host_->admission().enter();
        EXPECT_TRUE(lease.has_value());
        return local_host::testing::answer_value(host_->dispatch(
            {id, std::string(owner), std::string(thread), std::string(action), std::move(payload), kNoDeadline}));
    }
    // A workspace call of the bound workspace: "workspaceId" added to `payload`.
    HostResult<Json> ws_call(std::string_view action, Json payload) {
        payload["workspaceId"] = workspace_id_;
        return call(action, std::move(payload));
    }

    TempTree tree_;
    std::shared_ptr<LocalHost> host_;
    std::string workspace_id_;
    std::filesystem::path root_;
    int calls_ = 0;
};

// The canonical JSON text of a result, or "CODE: message".
inline std::string text_of(HostResult<Json> const& result) {
    return result ? write_canonical_json(*result) : result.error().text();
}

}  // namespace corbelwick::local_host::testing
