#include "platform_instance/probe_process.hpp"
#include "shell/program_harness.hpp"
#include "shell/startup/desktop_program.hpp"

#include <gtest/gtest.h>

namespace corbelwick::shell {
namespace {

using test_support::ProbeProcess;

struct SecondLaunch : ::testing::Test {
    SecondLaunch() {
        auto claimed = platform::SingleInstance::claim(instance_dir(), {{"/bin/corbelwick"}, "/"});
        EXPECT_TRUE(claimed && *claimed);
        if (claimed) instance = std::move(claimed).value();
    }
    std::filesystem::path instance_dir() const { return harness.dirs / "run" ; }
    DesktopServices services() {
        auto& s = harness.shell;
        return DesktopServices{s, s, s, s, s, s, s, s};
    }
    ProgramOptions options() {
        ProgramOptions o;
        o.tasks = harness.tasks.runner();
        o.extensions.make_updates = [](App const&) -> std::unique_ptr<UpdateService> { return nullptr; };
        o.startup_deep_link_wait = std::chrono::milliseconds(20);
        return o;
    }
    std::vector<std::string> deep_links() const {
        std::vector<std::string> links;
        for (auto const& e : harness.shell.emissions())
            if (e.event == "corbelwick:deep-link") links.push_back(e.payload.get<std::string>());
        return links;
    }

    testing::ProgramHarness harness;
    std::unique_ptr<platform::SingleInstance> instance;
};

TEST_F(SecondLaunch, TheLocalBridgeCommandsArePluggedIn) {
    ASSERT_TRUE(instance);
    DesktopProgram program(services(), harness.context, harness.environment, {"/bin/corbelwick"}, *instance, options());
    ASSERT_TRUE(program.program().setup());
    EXPECT_EQ(harness.call("local_host_status"),
              R"(ok {"protocolVersion":2,"platformSupported":true,"storageInitialized":true,)"
              R"("authenticatedDispatchAvailable":false,"deviceId":null,"connected":false,"connectionError":null})");
    EXPECT_EQ(harness.call("disconnect_local_host"), "ok null");
    for (auto const* command : {"enable_local_host", "authenticate_local_host", "choose_local_folder",
                                "choose_working_directory"})
        EXPECT_TRUE(program.program().dispatcher().has_handler(command)) << command;
}

TEST_F(SecondLaunch, ExitsZeroAndBringsTheRunningMainWindowForward) {
    ASSERT_TRUE(instance);
    DesktopProgram program(services(), harness.context, harness.environment, {"/bin/corbelwick"}, *instance, options());
    ASSERT_TRUE(program.program().setup());
    auto main = harness.shell.window("main");
    ASSERT_TRUE(main);
    main->set_url_value("https://example.test/settings");
    ASSERT_TRUE(main->hide());
    main->set_minimized(true);

    ProbeProcess second(INSTANCE_PROBE, {instance_dir().string(), "--no-link"});
    EXPECT_EQ(second.wait_exit(), 0);
    ASSERT_TRUE(harness.shell.wait_posted());
    EXPECT_FALSE(main->visible()) << "nothing happens on the guard's thread";
    harness.shell.run_posted();
    EXPECT_TRUE(main->visible());
    EXPECT_FALSE(main->minimized());
    EXPECT_TRUE(main->focused());
    EXPECT_EQ(main->url().value().href(), "https://example.test/dashboard/chat") << "focus brings it back to the chat";
    EXPECT_TRUE(deep_links().empty());
}

TEST_F(SecondLaunch, ALinkInTheSecondLaunchArrivesThroughTheDeepLinkFacility) {
    ASSERT_TRUE(instance);
    DesktopProgram program(services(), harness.context, harness.environment, {"/bin/corbelwick"}, *instance, options());
    ASSERT_TRUE(program.program().setup());
    ProbeProcess second(INSTANCE_PROBE, {instance_dir().string(), "CORBELWICK://open?x=1"});
    EXPECT_EQ(second.wait_exit(), 0);
    ASSERT_TRUE(test_support::wait_until([&] {
        harness.shell.run_posted();
        return !deep_links().empty();
    }));
    EXPECT_EQ(deep_links(), std::vector<std::string>{"corbelwick://open?x=1"});
    EXPECT_TRUE(harness.shell.window("main")->focused());
}

TEST_F(SecondLaunch, StartUpLinksOfTheFirstLaunchComeFromItsArguments) {
    ASSERT_TRUE(instance);
    DesktopProgram program(services(), harness.context, harness.environment,
                           {"/bin/corbelwick", "corbelwick://first", "CORBELWICK://Second"}, *instance, options());
    ASSERT_TRUE(program.program().setup());
    ASSERT_TRUE(test_support::wait_until([&] { return deep_links().size() >= 2; }));
    EXPECT_EQ(deep_links(), (std::vector<std::string>{"corbelwick://first", "corbelwick://Second"}));
}

TEST_F(SecondLaunch, TheWindowAndUpdateCommandsArePluggedIn) {
    ASSERT_TRUE(instance);
    DesktopProgram program(services(), harness.context, harness.environment, {"/bin/corbelwick"}, *instance, options());
    for (auto command : {"get_update_state", "check_for_updates", "set_update_preferences", "snooze_update",
                         "open_file_preview", "read_file_preview", "close_file_preview"})
        EXPECT_TRUE(program.program().dispatcher().has_handler(command)) << command;
}

}  // namespace
}  // namespace corbelwick::shell
