// "command.execute" and "command.cancel" through the action dispatcher (perform): the payload rules,
// the working directory checks and the registration of the stop flag.

#include <chrono>
#include <thread>

#include "common/clock.hpp"
#include "local_host/actions/action_table.hpp"
#include "local_host/local_host.hpp"
#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class CommandActionTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        auto host = LocalHost::open(base_ / "data");
        ASSERT_TRUE(host) << host.error();
        host_ = *host;
        host_->set_command_runtime(runtime_);
        auto workspace = host_->workspaces().ensure_bound(kOwner, kThread, std::nullopt, std::nullopt);
        ASSERT_TRUE(workspace) << workspace.error();
        workspace_id_ = workspace->id;
        root_ = workspace->path;
    }

    HostResult<json> execute(json payload, std::string const& id = "call-1") {
        payload["workspaceId"] = workspace_id_;
        return perform(host_->action_context(), {id, kOwner, kThread, "command.execute", payload});
    }

    static constexpr char kOwner[] = "user-1";
    static constexpr char kThread[] = "thread-1";
    std::shared_ptr<LocalHost> host_;
    std::string workspace_id_;
    std::filesystem::path root_;
};

TEST_F(CommandActionTest, RunsInTheWorkspace) {
    auto result = execute({{"command", "pwd; echo made > made.txt"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (json{{"cancelled", false}, {"exitCode", 0}, {"output", root_.string() + "\n"},
                             {"truncated", false}}));
    EXPECT_TRUE(std::filesystem::exists(root_ / "made.txt"));
    EXPECT_EQ(host_->executions().active_count(), 0u);
}

TEST_F(CommandActionTest, PayloadRules) {
    std::filesystem::create_directory(root_ / "sub");
    std::filesystem::create_directory_symlink(outside_, root_ / "escape");
    struct Case {
        char const* name;
        json payload;
        std::string_view code;  // empty: success
        std::string expected_output;
    };
    std::vector<Case> const cases = {
        {"missing command", json::object(), codes::INVALID_CALL, ""},
        {"command not a string", {{"command", 5}}, codes::INVALID_CALL, ""},
        {"command of 65,536 bytes runs", {{"command", "#" + std::string(65'535, 'x')}}, "", ""},
        {"command of 65,537 bytes", {{"command", "#" + std::string(65'536, 'x')}}, codes::COMMAND_TOO_LARGE, ""},
        {"cwd below the root", {{"command", "pwd"}, {"cwd", "sub"}}, "", (root_ / "sub").string() + "\n"},
        {"cwd of another type means the root", {{"command", "pwd"}, {"cwd", 7}}, "", root_.string() + "\n"},
        {"cwd outside", {{"command", "pwd"}, {"cwd", "../.."}}, codes::PATH_DENIED, ""},
        {"absolute cwd", {{"command", "pwd"}, {"cwd", "/tmp"}}, codes::PATH_DENIED, ""},
        {"cwd through a link", {{"command", "pwd"}, {"cwd", "escape"}}, codes::PATH_DENIED, ""},
        {"cwd missing", {{"command", "pwd"}, {"cwd", "nowhere"}}, codes::PATH_MISSING, ""},
        {"output limit 0 becomes 1", {{"command", "printf abc"}, {"maxOutputChars", 0}}, "", "a"},
        {"output limit of another type", {{"command", "printf abc"}, {"maxOutputChars", "2"}}, "", "abc"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = execute(c.payload);
        if (c.code.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ((*result)["output"], c.expected_output);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, c.code) << result.error();
        }
    }
    EXPECT_EQ(host_->executions().active_count(), 0u);
}

TEST_F(CommandActionTest, TimeoutIsClampedToAtLeastOneMillisecond) {
    auto result = execute({{"command", "sleep " + marker_}, {"timeoutMs", 0}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["cancelled"], true);
    EXPECT_EQ((*result)["exitCode"], 124);
    EXPECT_TRUE(no_processes_with("sleep " + marker_));
}

// Moves only when told, and counts the readings of the monotonic time, so that a test
// knows when the command's wait loop has compared it with the limit.
class CountingClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall_now() const override { return clock_.wall_now(); }
    std::chrono::steady_clock::time_point monotonic_now() const override {
        ++reads_;
        return clock_.monotonic_now();
    }
    void advance(std::chrono::nanoseconds step) { clock_.advance(step); }
    int reads() const { return reads_.load(); }

private:
    ManualClock clock_;
    mutable std::atomic<int> reads_{0};
};

// The limit that "timeoutMs" gives is reached only when more time than it has passed.
TEST_F(CommandActionTest, TimeLimitIsCappedAndMustBeExceeded) {
    struct Case {
        char const* name;
        json timeout;  // null: absent
        std::chrono::milliseconds limit;
    };
    Case const cases[] = {
        {"over the cap", 500'000, 120'000ms},     {"at the cap", 120'000, 120'000ms},
        {"absent", nullptr, 30'000ms},            {"negative", -5, 30'000ms},
        {"fraction", 2.5, 30'000ms},              {"text", "100", 30'000ms},
        // Beyond any start-up time: the launcher's own limit, a second after this one in
        // real time, must not end the command while the test's clock stands still.
        {"in range", 60'000, 60'000ms},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<CountingClock>();
        CommandRuntime runtime = runtime_;
        runtime.clock = clock;
        runtime.groups = std::make_shared<CommandGroups>();
        host_->set_command_runtime(runtime);

        json payload = {{"command", "sleep " + marker_}};
        if (!c.timeout.is_null()) payload["timeoutMs"] = c.timeout;
        std::optional<HostResult<json>> running;
        std::atomic<bool> ended{false};
        std::thread command([&] {
            running.emplace(execute(payload));
            ended = true;
        });

        // The start of the limit and one comparison with it.
        EXPECT_TRUE(wait_until([&] { return clock->reads() >= 2; }));
        clock->advance(c.limit);
        int const seen = clock->reads();
        EXPECT_TRUE(wait_until([&] { return clock->reads() >= seen + 2 || ended; }));
        EXPECT_EQ(runtime.groups->size(), 1u) << "ended at exactly its limit";

        clock->advance(1ms);
        command.join();
        ASSERT_TRUE(running && *running) << running->error();
        EXPECT_EQ((**running)["cancelled"], true);
        EXPECT_EQ((**running)["exitCode"], 124);
        EXPECT_TRUE(no_processes_with("sleep " + marker_));
    }
}

TEST_F(CommandActionTest, CancelStopsTheRunningCommand) {
    std::optional<HostResult<json>> running;
    std::thread command([&] { running.emplace(execute({{"command", "sleep " + marker_}}, "call-7")); });
    EXPECT_TRUE(wait_until([&] { return host_->executions().active_count() != 0; }));

    json const cancel_payload{{"executionId", "call-7"}};
    auto cancel = perform(host_->action_context(), {"cancel-1", kOwner, "", "command.cancel", cancel_payload});
    command.join();
    ASSERT_TRUE(cancel) << cancel.error();
    EXPECT_EQ(*cancel, (json{{"confirmed", false}}));
    ASSERT_TRUE(running && *running) << running->error();
    EXPECT_EQ((**running)["cancelled"], true);
    EXPECT_EQ((**running)["exitCode"], 124);
    EXPECT_EQ(host_->executions().active_count(), 0u);
    EXPECT_TRUE(host_->executions().is_cancelled("call-7"));
    EXPECT_TRUE(no_processes_with("sleep " + marker_));
}

TEST_F(CommandActionTest, QuittingEndsRunningCommands) {
    std::optional<HostResult<json>> running;
    std::thread command([&] { running.emplace(execute({{"command", "sleep " + marker_}})); });
    EXPECT_TRUE(wait_until([&] { return host_->executions().active_count() != 0 && runtime_.groups->size() != 0; }));
    host_->end_running_commands();
    command.join();
    ASSERT_TRUE(running && *running) << running->error();
    EXPECT_TRUE(no_processes_with("sleep " + marker_));
}

}  // namespace
}  // namespace corbelwick::local_host::testing
