// The bridge the program registers reads the state that program's setup registers: the page reaches the commands through the whole IPC road.

#include <gtest/gtest.h>

#include "platform/keystore/memory_key_store.hpp"
#include "shell/program_harness.hpp"

namespace corbelwick::local_bridge::testing {
namespace {

TEST(ProgramWiring, ThePageReachesTheBridgeCommands) {
    shell::testing::ProgramHarness harness;
    auto keys = std::make_shared<platform::MemoryKeyStore>();
    keys->set_locked(true);
    remote_host::EnrolmentServices enrolment;
    enrolment.key_store = keys;
    enrolment.builtin_api_base = "https://api.corbelwick.invalid";
    shell::ProgramOptions options;
    options.enrolment = enrolment;
    auto& program = harness.build(std::move(options));
    ASSERT_TRUE(program.setup());

    EXPECT_EQ(harness.call("local_host_status"),
              R"(ok {"protocolVersion":2,"platformSupported":true,"storageInitialized":true,)"
              R"("authenticatedDispatchAvailable":false,"deviceId":null,"connected":false,"connectionError":null})");
    EXPECT_EQ(harness.call("disconnect_local_host"), "ok null");

    // The asynchronous ones run as tasks, with the services the bridge was given.
    auto window = harness.main();
    ASSERT_TRUE(window);
    auto authenticate = harness.shell.simulate_ipc(
        window->make_call("authenticate_local_host", {{"ticket", "t"}, {"userId", "user-1"}}));
    auto folder =
        harness.shell.simulate_ipc(window->make_call("choose_working_directory", {{"ticket", "t"}, {"userId", "user-1"}}));
    EXPECT_EQ(harness.tasks.run_tasks(), 2u);
    EXPECT_EQ(shell::testing::answer_text(*authenticate), "error Keychain access failed: the key store is locked");
    EXPECT_EQ(shell::testing::answer_text(*folder), "error Keychain access failed: the key store is locked");
}

}  // namespace
}  // namespace corbelwick::local_bridge::testing
