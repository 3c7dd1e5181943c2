// The six commands as the shell reaches them: through the dispatcher, with the window
// check of the page each call came from.

#include "bridge_fixture.hpp"

#include "shell/link/local_bridge_commands.hpp"
#include "shell/shell_harness.hpp"

namespace corbelwick::local_bridge::testing {
namespace {

using shell::testing::answer_text;

constexpr char const* kCommands[] = {"local_host_status",       "disconnect_local_host", "enable_local_host",
                                     "authenticate_local_host", "choose_local_folder",   "choose_working_directory"};

class RegistrationTest : public BridgeTest {
protected:
    RegistrationTest() {
        harness.add_runtime_capabilities();
        harness.open_window("main", "https://example.test/dashboard/chat");
        harness.open_window("hub", "https://example.test/dashboard/hub-window");
        registered = shell::register_local_bridge(harness.dispatcher,
                                                  std::make_shared<LocalBridge>(state_, services_, picker_));
    }

    // A call from the main window's dashboard page, its task run on this thread.
    std::string call(std::string const& command, json arguments = json::object()) {
        auto call = harness.call("main", command, std::move(arguments));
        harness.tasks.run_tasks();
        return answer_text(*call);
    }

    // A call as the dispatcher would get it from `label` showing `page`, bypassing the
    // access control before it, so that the command's caller check is what answers.
    static std::string call_from(shell::testing::ShellHarness& harness, std::string const& label,
                                 std::string const& page, std::string const& command) {
        auto url = Url::parse(page);
        EXPECT_TRUE(url.has_value()) << page;
        auto answer = std::make_shared<platform::IpcAnswer>();
        shell::Responder responder(command, [answer](platform::IpcAnswer given) { *answer = std::move(given); });
        shell::DispatchRequest request{command, {{"ticket", "ticket"}, {"userId", "user-1"}}, false,
                                       harness.shell.find_window("main"), label, *url};
        EXPECT_TRUE(harness.dispatcher.dispatch(std::move(request), std::move(responder)));
        harness.tasks.run_tasks();
        return answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
    }
    std::string call_from(std::string const& label, std::string const& page, std::string const& command) {
        return call_from(harness, label, page, command);
    }

    shell::testing::ShellHarness harness;
    bool registered = false;
};

TEST_F(RegistrationTest, EveryCommandIsRegisteredOnce) {
    EXPECT_TRUE(registered);
    for (auto const* command : kCommands) EXPECT_TRUE(harness.dispatcher.has_handler(command)) << command;
    EXPECT_FALSE(shell::register_local_bridge(harness.dispatcher,
                                              std::make_shared<LocalBridge>(state_, services_, picker_)));
}

TEST_F(RegistrationTest, CommandsAnswerThroughTheDispatcher) {
    EXPECT_EQ(call("local_host_status"),
              R"(ok {"protocolVersion":2,"platformSupported":true,"storageInitialized":true,)"
              R"("authenticatedDispatchAvailable":false,"deviceId":null,"connected":false,"connectionError":null})");
    claim_answers(201, {{"id", "device-7"}, {"userId", "user-7"}, {"token", "token-7"}});
    EXPECT_EQ(call("enable_local_host", {{"ticket", "t"}}),
              R"(ok {"deviceId":"device-7","userId":"user-7","connected":false,"error":null})");
    EXPECT_EQ(call("disconnect_local_host"), "ok null");
    EXPECT_EQ(call("enable_local_host", {{"ticket", 7}}),
              "error invalid args `ticket` for command `enable_local_host`: invalid type: integer `7`, expected a "
              "string");

    signed_in();
    EXPECT_EQ(call("authenticate_local_host", {{"ticket", "t"}, {"userId", "user-1"}}), R"(ok {"session":"ok"})");
    // The two folder commands run the same flow.
    registration_answers(200, {{"ok", true}});
    picker_.script(folder_.string());
    picker_.script(folder_.string());
    EXPECT_EQ(call("choose_local_folder", {{"ticket", "t"}, {"userId", "user-1"}}), R"(ok {"ok":true})");
    EXPECT_EQ(call("choose_working_directory", {{"ticket", "t"}, {"userId", "user-1"}}), R"(ok {"ok":true})");
    EXPECT_EQ(call("choose_local_folder", {{"ticket", "t"}, {"userId", "user-1"}}),
              "error Folder selection cancelled or unavailable");
    EXPECT_EQ(call("choose_working_directory", {{"ticket", "t"}, {"userId", "user-1"}}),
              "error Folder selection cancelled or unavailable");
    EXPECT_EQ(grants().size(), 2u);
}

// A page outside the dashboard, of another origin, or in another window gets the
// refusal from every command, and nothing happens.
TEST_F(RegistrationTest, OnlyTheMainWindowsDashboardMayCall) {
    struct Case {
        std::string label;
        std::string page;
    };
    Case const cases[] = {
        {"hub", "https://example.test/dashboard/chat"},
        {"main", "https://other.test/dashboard/chat"},
        {"main", "http://example.test/dashboard/chat"},
        {"main", "https://example.test:8443/dashboard/chat"},
        {"main", "https://user:pass@example.test/dashboard/chat"},
        {"main", "https://example.test/auth/sign-in"},
        {"main", "https://example.test/dashboards"},
        {"main", "https://example.test/"},
    };
    signed_in();
    remote_->start(credentials());
    auto generation = remote_->generation();
    picker_.script(folder_.string());
    for (auto const& c : cases) {
        for (auto const* command : kCommands) {
            SCOPED_TRACE(c.label + " " + c.page + " " + command);
            EXPECT_EQ(call_from(c.label, c.page, command), kAccessDenied);
        }
    }
    EXPECT_EQ(remote_->generation(), generation);
    EXPECT_TRUE(picker_.prompts().empty());
    EXPECT_TRUE(grants().empty());
    for (auto const& request : service_.requests()) EXPECT_EQ(request.path, "/v1/local-devices/socket");

    // The same call from the dashboard goes through.
    EXPECT_EQ(call_from("main", "https://example.test/dashboard", "disconnect_local_host"), "null");
}

// Refused at the door, no command reaches the bridge: not while the link runs and the
// local host drains for an update, nor before setup has registered anything.
TEST_F(RegistrationTest, ARefusedCallerStopsEveryCommandBeforeTheBridgeActs) {
    signed_in();
    remote_->start(credentials());
    auto generation = remote_->generation();
    auto drain = local_->admission().drain();
    ASSERT_TRUE(drain.has_value());
    shell::StateRegistry empty;
    shell::testing::ShellHarness bare;
    bare.open_window("main", "https://example.test/dashboard/chat");
    ASSERT_TRUE(shell::register_local_bridge(bare.dispatcher, std::make_shared<LocalBridge>(empty, services_, picker_)));
    for (auto* dispatching : {&harness, &bare}) {
        for (auto const* command : kCommands) {
            SCOPED_TRACE(command);
            EXPECT_EQ(call_from(*dispatching, "main", "https://example.test/auth/sign-in", command), kAccessDenied);
        }
    }
    EXPECT_EQ(remote_->generation(), generation);
    EXPECT_EQ(remote_->status().device_id, "device-1");
    EXPECT_TRUE(picker_.prompts().empty());
    for (auto const& request : service_.requests()) EXPECT_EQ(request.path, "/v1/local-devices/socket");
}

}  // namespace
}  // namespace corbelwick::local_bridge::testing
