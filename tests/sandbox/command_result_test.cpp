// The result rules of execute_command: exit codes, the joined and bounded output, time
// limits, stop flags, floods, stubborn and escaping children, and its errors.

#include <chrono>
#include <thread>

#include "local_host/execution/sandbox_profile.hpp"
#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

using namespace std::chrono_literals;

struct ResultCase {
    char const* name;
    char const* command;
    std::uint64_t timeout_ms;
    std::size_t max_output;
    CommandResult expected;
};

// U+FFFD as UTF-8.
#define REPLACEMENT "\xEF\xBF\xBD"

const ResultCase kResultCases[] = {
    {"exit status", "exit 3", 10'000, 100, {false, 3, "", false}},
    {"highest exit status", "exit 255", 10'000, 100, {false, 255, "", false}},
    {"success", "echo hello", 10'000, 100, {false, 0, "hello\n", false}},
    {"stdout then stderr", "printf err >&2; printf out", 10'000, 100, {false, 0, "outerr", false}},
    {"cut to the limit", "printf abcdefghij", 10'000, 4, {false, 0, "abcd", true}},
    {"exactly the limit", "printf abcd", 10'000, 4, {false, 0, "abcd", false}},
    {"each pipe within the limit, joined over it", "printf abc; printf def >&2", 10'000, 4, {false, 0, "abcd", true}},
    {"each pipe at the byte limit, joined at the character limit", "printf '\\303\\251'; printf '\\303\\251' >&2",
     10'000, 2, {false, 0, "\xC3\xA9\xC3\xA9", false}},
    {"limit counts characters", "printf '\\303\\251\\303\\251\\303\\251'", 10'000, 2, {false, 0, "\xC3\xA9", true}},
    {"invalid UTF-8 replaced", "printf 'a\\377b'", 10'000, 100, {false, 0, "a" REPLACEMENT "b", false}},
    {"character cut by the byte limit", "printf '\\303\\251'", 10'000, 1, {false, 0, REPLACEMENT, true}},
    {"killed by its own signal", "kill -9 $$", 10'000, 100, {false, 1, "", false}},
};

TEST_F(SandboxTest, ResultRules) {
    for (auto const& c : kResultCases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.command, c.timeout_ms, c.max_output);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.expected) << result->output;
    }
}

// How far a command got before its limit depends on the machine's load; what it wrote
// until then is kept, and the rest never appears.
TEST_F(SandboxTest, TimeLimitKillsTheGroup) {
    struct Case {
        char const* command;
        std::uint64_t timeout_ms;
    };
    constexpr Case kCases[] = {
        {"echo before; sleep {M}; echo after", 300},
        {"trap '' TERM; echo before; sleep {M}; echo after", 300},
        {"echo before; sleep {M}; echo after", 1},  // still started, killed in the first pass
    };
    for (auto const& c : kCases) {
        std::string command = c.command;
        command.replace(command.find("{M}"), 3, marker_);
        SCOPED_TRACE(command + " limit " + std::to_string(c.timeout_ms));
        auto result = run(command, c.timeout_ms, 100);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->cancelled);
        EXPECT_EQ(result->exit_code, 124);
        EXPECT_FALSE(result->truncated);
        EXPECT_TRUE(result->output == "" || result->output == "before\n") << result->output;
        EXPECT_TRUE(no_processes_with("sleep " + marker_));
    }
}

TEST_F(SandboxTest, ResultObjectKeys) {
    auto result = run("printf x; exit 7");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(to_json(*result).dump(), R"({"cancelled":false,"exitCode":7,"output":"x","truncated":false})");
}

TEST_F(SandboxTest, FloodIsDrainedAndBounded) {
    auto result = run("yes | head -c 20000000; echo end >&2", 60'000, 1000);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_TRUE(result->truncated);
    ASSERT_EQ(result->output.size(), 1000u);
    EXPECT_EQ(result->output.substr(0, 4), "y\ny\n");
}

TEST_F(SandboxTest, EndlessFloodIsStopped) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto ready = workspace_ / "ready";
    std::thread canceller([stop, ready] {
        wait_until([&] { return std::filesystem::exists(ready); });
        std::this_thread::sleep_for(50ms);
        stop->store(true);
    });
    auto result = run("touch ready; yes", 60'000, 1000, stop);
    canceller.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(result->exit_code, 124);
    EXPECT_LE(result->output.size(), 1000u);
    EXPECT_EQ(result->output.find_first_not_of("y\n"), std::string::npos);
}

TEST_F(SandboxTest, FloodOnBothPipesFinishesOnItsOwn) {
    auto result = run("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo done", 20'000, 10);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_TRUE(result->truncated);
    EXPECT_EQ(result->output, std::string(10, '\0'));
}

TEST_F(SandboxTest, StopFlagSetBeforeTheStart) {
    auto stop = std::make_shared<std::atomic<bool>>(true);
    auto result = run("echo never-mind; sleep 30", 10'000, 100, stop);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(result->exit_code, 124);
}

TEST_F(SandboxTest, StopFlagEndsARunningCommand) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto ready = workspace_ / "ready";
    std::thread canceller([stop, ready] {
        wait_until([&] { return std::filesystem::exists(ready); });
        stop->store(true);
    });
    auto result = run("echo running; touch ready; sleep " + marker_, 60'000, 100, stop);
    canceller.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (CommandResult{true, 124, "running\n", false}));
    EXPECT_TRUE(no_processes_with("sleep " + marker_));
}

TEST_F(SandboxTest, NothingOfTheGroupSurvives) {
    constexpr char const* kLeftovers[] = {
        "sleep {M} & echo done",      // background job of the shell
        "(sleep {M} &) ; echo done",  // double fork: parent gone
        "sh -c 'sleep {M} & sleep {M} &' & wait; echo done",
        "i=0; while [ $i -lt 100 ]; do (sleep {M} &); i=$((i+1)); done; sleep 30",  // killed at the limit
        // Still forking when the group is killed: children born during the kill die too.
        "while :; do (sleep {M} &) & sleep {M} & done",
    };
    for (auto const* templ : kLeftovers) {
        std::string command = templ;
        for (auto at = command.find("{M}"); at != std::string::npos; at = command.find("{M}"))
            command.replace(at, 3, marker_);
        SCOPED_TRACE(command);
        auto started = std::chrono::steady_clock::now();
        auto result = run(command, 500, 100);
        ASSERT_TRUE(result) << result.error();
        // Bounded, not timed: a busy machine may take a while to end a forking group.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_TRUE(no_processes_with("sleep " + marker_));
    }
}

TEST_F(SandboxTest, QuittingEndsRunningCommandsAndRefusesNewOnes) {
    std::optional<HostResult<CommandResult>> running;
    std::thread command([&] { running.emplace(run("sleep " + marker_, 60'000)); });
    EXPECT_TRUE(wait_until([&] { return runtime_.groups->size() != 0; }));
    runtime_.groups->end_all();
    command.join();
    ASSERT_TRUE(running && *running) << running->error();
    EXPECT_EQ((*running)->exit_code, 1);  // killed from outside, not by its own stop
    EXPECT_EQ(runtime_.groups->size(), 0u);

    auto late = run("echo should-not-run; sleep 30");
    ASSERT_TRUE(late) << late.error();
    EXPECT_TRUE(late->cancelled);
    EXPECT_TRUE(no_processes_with("sleep " + marker_));
}

TEST_F(SandboxTest, WorkingDirectoryAndRelativeFiles) {
    std::filesystem::create_directory(workspace_ / "sub");
    auto result = execute_command(runtime_, workspace_, workspace_ / "sub", "pwd; echo x > here.txt", 10'000, 1000,
                                  std::make_shared<std::atomic<bool>>());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output, (workspace_ / "sub").string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(workspace_ / "sub" / "here.txt"));
}

TEST_F(SandboxTest, LinkedRootIsHomeWhileTheProfileNamesItsTarget) {
    std::filesystem::create_directory_symlink(workspace_, base_ / "alias");
    // HOME and TMPDIR lead to the workspace inside the command's view as well.
    auto result = execute_command(runtime_, base_ / "alias", base_ / "alias",
                                  "echo \"$HOME\"; echo x > f; cat \"$HOME/f\" && mktemp -p \"$TMPDIR\" > /dev/null",
                                  10'000, 1000, std::make_shared<std::atomic<bool>>());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0) << result->output;
    EXPECT_EQ(result->output, (base_ / "alias").string() + "\nx\n");
    EXPECT_TRUE(std::filesystem::exists(workspace_ / "f"));
}

TEST_F(SandboxTest, Errors) {
    auto stop = std::make_shared<std::atomic<bool>>();
    {
        SCOPED_TRACE("missing launcher");
        CommandRuntime missing = runtime_;
        missing.launcher = base_ / "no-such-launcher";
        auto result = execute_command(missing, workspace_, workspace_, "true", 1000, 100, stop);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, codes::LOCAL_IO_ERROR);
    }
    {
        SCOPED_TRACE("missing working directory");
        auto result = execute_command(runtime_, workspace_, workspace_ / "gone", "true", 1000, 100, stop);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, codes::LOCAL_IO_ERROR);
    }
    {
        SCOPED_TRACE("missing root");
        auto result = execute_command(runtime_, base_ / "gone", workspace_, "true", 1000, 100, stop);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, codes::LOCAL_IO_ERROR);
    }
    {
        SCOPED_TRACE("root that is not UTF-8");
        auto odd = base_ / "\xff";
        std::filesystem::create_directory(odd);
        auto result = execute_command(runtime_, odd, odd, "true", 1000, 100, stop);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), HostError(codes::INVALID_PATH, "Workspace path must be UTF-8."));
    }
    {
        SCOPED_TRACE("NUL in the command");
        auto result = run(std::string("echo a\0b", 8));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, codes::INVALID_CALL);
    }
}

}  // namespace
}  // namespace corbelwick::local_host::testing
