#pragma once
// The whole program on the in-memory desktop: real local host and remote host in a
// private data directory, the packaged context, a web base of https://example.test, and
// asynchronous commands queued for the test to run.

#include "platform/memory/memory_shell.hpp"
#include "shell/startup/program.hpp"
#include "shell/shell_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace corbelwick::shell::testing {

inline constexpr char kWebBase[] = "https://example.test";

struct ProgramHarness {
    explicit ProgramHarness(std::map<std::string, std::string, std::less<>> variables = {
                                {std::string(kWebBaseVariable), kWebBase}})
        : context(test_context()), environment(fixed_environment(std::move(variables))) {
        shell.set_data_dir(dirs / "data");
        shell.set_config_dir(dirs / "config");
    }

    // Builds the program (handlers installed, nothing run yet).
    Program& build(ProgramOptions options = {}) {
        if (!options.tasks) options.tasks = tasks.runner();
        // No page listens here: start-up links go out after a short wait unless a test
        // asks for a wait of its own.
        if (options.startup_deep_link_wait == kStartupDeepLinkWait)
            options.startup_deep_link_wait = std::chrono::milliseconds(20);
        program = std::make_unique<Program>(shell.desktop(), context, environment, std::move(options));
        return *program;
    }
    // Builds it and runs the setup; the test fails when the setup does.
    Program& start(ProgramOptions options = {}) {
        build(std::move(options));
        auto setup = program->setup();
        EXPECT_TRUE(setup) << setup.error().message;
        return *program;
    }

    std::shared_ptr<platform::MemoryWindow> main() const { return shell.window("main"); }

    // A call from the main window's current page, through the whole IPC road.
    std::string call(std::string const& command, nlohmann::json arguments = nlohmann::json::object(),
                     std::string const& label = "main") {
        auto window = shell.window(label);
        if (!window) return "<no window " + label + ">";
        return answer_text(*shell.simulate_ipc(window->make_call(command, std::move(arguments))));
    }

    test_support::TempDir dirs{"cw-program"};
    platform::MemoryShell shell;
    TaskQueue tasks;
    manifest::ApplicationContext context;
    Environment environment;
    // Declared last: destroyed first, while the desktop it uses still exists.
    std::unique_ptr<Program> program;
};

}  // namespace corbelwick::shell::testing
