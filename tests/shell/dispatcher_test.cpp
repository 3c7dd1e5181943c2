#include "manifest/permission_data.hpp"
#include "shell/shell_harness.hpp"
#include "shell/access/window_access.hpp"

#include <set>
#include <stdexcept>
#include <thread>

namespace corbelwick::shell {
namespace {

using testing::answer_text;
using testing::ShellHarness;

struct RemoteHostState {};
struct DesktopState {};

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        harness.add_runtime_capabilities();
        harness.open_window("main", "https://example.test/dashboard/chat");
        harness.open_window("hub", "https://example.test/dashboard/hub-window");
    }
    ShellHarness harness;
    std::vector<std::string> ran;
};

TEST(CommandTable, EveryCommandButTrayLocaleHasItsPermissions) {
    auto manifest = manifest::app_permission_manifest();
    ASSERT_TRUE(manifest);
    std::set<std::string> permitted;
    for (auto const& [id, permission] : manifest->permissions)
        for (auto const& command : permission.allowed_commands) permitted.insert(command);
    std::set<std::string> dispatched;
    for (auto const& spec : command_table()) dispatched.insert(std::string(spec.name));
    dispatched.erase("sync_tray_locale");
    EXPECT_EQ(permitted, dispatched);
}

TEST_F(DispatcherTest, AnswersTheHandlersValueOrErrorTextUnchanged) {
    harness.dispatcher.register_handler("get_update_state", [](CommandCall const&) -> CommandOutcome {
        return nlohmann::json{{"protocolVersion", 1}, {"status", "idle"}};
    });
    harness.dispatcher.register_handler("snooze_update", [](CommandCall const& call) -> CommandOutcome {
        return Error("UPDATE_NOT_FOUND: " + call.arguments.text("candidateId"));
    });
    EXPECT_EQ(answer_text(*harness.call("main", "get_update_state")), R"(ok {"protocolVersion":1,"status":"idle"})");
    EXPECT_EQ(answer_text(*harness.call("main", "snooze_update", {{"candidateId", "c-1"}})),
              "error UPDATE_NOT_FOUND: c-1");
}

TEST_F(DispatcherTest, HandlerSeesTheCallerAndTheApplication) {
    harness.dispatcher.register_handler("local_host_status", [&](CommandCall const& call) -> CommandOutcome {
        EXPECT_EQ(call.caller.label, "main");
        EXPECT_EQ(call.caller.page_url.href(), "https://example.test/dashboard/chat");
        EXPECT_EQ(call.caller.window.get(), harness.shell.find_window("main").get());
        EXPECT_EQ(&call.app.desktop.windows, static_cast<platform::WindowSystem*>(&harness.shell));
        EXPECT_EQ(&call.app.state, &harness.state);
        TRY(authorize_desktop_window(call.app.environment, call.caller, true));
        return nlohmann::json{{"protocolVersion", 2}};
    });
    EXPECT_EQ(answer_text(*harness.call("main", "local_host_status")), R"(ok {"protocolVersion":2})");
}

TEST_F(DispatcherTest, InvalidArgumentsStopBeforeTheHandler) {
    harness.dispatcher.register_handler("set_update_preferences", [&](CommandCall const&) -> CommandOutcome {
        ran.push_back("set_update_preferences");
        return nlohmann::json(nullptr);
    });
    auto call = harness.call("main", "set_update_preferences",
                             {{"channel", "stable"}, {"autoCheck", "true"}, {"autoDownload", 3}});
    EXPECT_EQ(answer_text(*call),
              "error invalid args `autoCheck` for command `set_update_preferences`: invalid type: string \"true\", "
              "expected a boolean");
    EXPECT_TRUE(ran.empty());
}

TEST_F(DispatcherTest, AdmittedButUnhandledIsNotFound) {
    EXPECT_EQ(answer_text(*harness.call("main", "desktop_info")), "error Command desktop_info not found");
}

TEST_F(DispatcherTest, RegistrationTakesOnlyKnownCommandsOnce) {
    auto handler = [](CommandCall const&) -> CommandOutcome { return nlohmann::json(nullptr); };
    EXPECT_TRUE(harness.dispatcher.register_handler("desktop_info", handler));
    EXPECT_FALSE(harness.dispatcher.register_handler("desktop_info", handler));
    EXPECT_FALSE(harness.dispatcher.register_handler("no_such_command", handler));
    EXPECT_FALSE(harness.dispatcher.register_handler("plugin:event|listen", handler));
    EXPECT_TRUE(harness.dispatcher.has_handler("desktop_info"));
    EXPECT_FALSE(harness.dispatcher.has_handler("get_autostart"));
}

TEST_F(DispatcherTest, AWebViewWithoutAWindowIsRefused) {
    harness.dispatcher.register_handler("desktop_info", [&](CommandCall const&) -> CommandOutcome {
        ran.push_back("desktop_info");
        return nlohmann::json(nullptr);
    });
    auto message = harness.shell.window("main")->make_call("desktop_info");
    message.window = nullptr;
    EXPECT_EQ(answer_text(*harness.shell.simulate_ipc(message)),
              "error the calling web view does not belong to a window");
    EXPECT_TRUE(ran.empty());
}

TEST_F(DispatcherTest, StateInputsAreCheckedAfterArgumentsExceptForReadFilePreview) {
    auto handler = [&](CommandCall const&) -> CommandOutcome {
        ran.push_back("handler");
        return nlohmann::json(nullptr);
    };
    harness.dispatcher.register_handler("get_autostart", handler, requires_state<DesktopState>({"DesktopState"}));
    harness.dispatcher.register_handler("set_autostart", handler, requires_state<DesktopState>({"DesktopState"}));
    harness.dispatcher.register_handler("sync_tray_locale", handler,
                                        requires_state<RemoteHostState, DesktopState>({"TrayState", "DesktopState"}));

    EXPECT_EQ(answer_text(*harness.call("main", "get_autostart")), "error state not registered: DesktopState");
    EXPECT_EQ(answer_text(*harness.call("main", "set_autostart", {{"input", 1}})),
              "error invalid args `input` for command `set_autostart`: invalid type: integer `1`, expected struct "
              "SetAutostartInput");
    EXPECT_EQ(answer_text(*harness.call("main", "set_autostart", {{"input", {{"enabled", true}}}})),
              "error state not registered: DesktopState");
    EXPECT_TRUE(ran.empty());
    harness.state.manage(std::make_shared<DesktopState>());
    EXPECT_EQ(answer_text(*harness.call("main", "get_autostart")), "ok null");
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(DispatcherTest, ReadFilePreviewTakesItsStateBeforeItsArgument) {
    auto preview = harness.open_window("preview", "https://example.test/dashboard/preview-window?id=1");
    harness.dispatcher.register_handler(
        "read_file_preview", [](CommandCall const&) -> CommandOutcome { return nlohmann::json(nullptr); },
        requires_state<RemoteHostState>({"PreviewState"}));
    EXPECT_EQ(answer_text(*harness.call("preview", "read_file_preview")), "error state not registered: PreviewState");
    harness.state.manage(std::make_shared<RemoteHostState>());
    EXPECT_EQ(answer_text(*harness.call("preview", "read_file_preview")),
              "error invalid args `id` for command `read_file_preview`: missing required key id");
}

TEST_F(DispatcherTest, AsynchronousCommandsReadTheirArgumentsInTheirTask) {
    harness.dispatcher.register_handler("enable_local_host", [&](CommandCall const& call) -> CommandOutcome {
        ran.push_back(call.arguments.text("ticket"));
        return nlohmann::json{{"connected", true}};
    });
    auto missing = harness.call("main", "enable_local_host");
    auto good = harness.call("main", "enable_local_host", {{"ticket", "t-1"}});
    EXPECT_FALSE(missing->answered());
    EXPECT_FALSE(good->answered());
    EXPECT_EQ(harness.tasks.pending(), 2u);
    harness.tasks.run_tasks();
    EXPECT_EQ(answer_text(*missing),
              "error invalid args `ticket` for command `enable_local_host`: missing required key ticket");
    EXPECT_EQ(answer_text(*good), R"(ok {"connected":true})");
    EXPECT_EQ(ran, std::vector<std::string>{"t-1"});
}

TEST_F(DispatcherTest, AsynchronousCommandsMayAnswerFromWorkerThreads) {
    harness.dispatcher.register_handler("choose_local_folder", [](CommandCall const& call) -> CommandOutcome {
        return nlohmann::json(call.arguments.text("userId"));
    });
    auto call = harness.call("main", "choose_local_folder", {{"ticket", "t"}, {"userId", "u-9"}});
    std::thread worker([&] { harness.tasks.run_tasks(); });
    EXPECT_TRUE(call->wait());
    worker.join();
    EXPECT_EQ(answer_text(*call), "ok u-9");
}

TEST_F(DispatcherTest, ATaskThatNeverRunsStillAnswersOnce) {
    harness.dispatcher.register_handler("authenticate_local_host", [](CommandCall const&) -> CommandOutcome {
        return nlohmann::json(nullptr);
    });
    auto call = harness.call("main", "authenticate_local_host", {{"ticket", "t"}, {"userId", "u"}});
    EXPECT_FALSE(call->answered());
    harness.tasks.drop_all();
    EXPECT_EQ(call->answer_count(), 1);
    EXPECT_EQ(answer_text(*call), "error Command authenticate_local_host was not answered");
}

// The task never runs on the caller's thread instead (the main thread, which a
// command's dialog would need): the page is told why at once.
TEST_F(DispatcherTest, ACommandWithoutAThreadIsAnsweredWithWhyAndNeverRuns) {
    harness.dispatcher.register_handler("enable_local_host", [&](CommandCall const&) -> CommandOutcome {
        ran.push_back("enable_local_host");
        return nlohmann::json(nullptr);
    });
    harness.tasks.refuse("cannot start a thread for the task: Resource temporarily unavailable");
    auto call = harness.call("main", "enable_local_host", {{"ticket", "t"}});
    EXPECT_EQ(call->answer_count(), 1);
    EXPECT_EQ(answer_text(*call), "error cannot start a thread for the task: Resource temporarily unavailable");
    EXPECT_EQ(harness.tasks.run_tasks(), 0u);
    EXPECT_TRUE(ran.empty());
}

TEST_F(DispatcherTest, AThrowingHandlerIsAnsweredWithItsFault) {
    harness.dispatcher.register_handler("desktop_info", [](CommandCall const&) -> CommandOutcome {
        throw std::runtime_error("broken");
    });
    auto call = harness.call("main", "desktop_info");
    EXPECT_EQ(call->answer_count(), 1);
    EXPECT_EQ(answer_text(*call), "error Command desktop_info failed: broken");
}

// Every command's caller rule is checked by the dispatcher after the arguments and the
// state, before the handler, on the page the call came from.
TEST_F(DispatcherTest, TheCallerRuleIsCheckedAtTheDoor) {
    for (auto command : {"get_update_state", "set_update_preferences", "show_main_window", "desktop_info",
                         "hub_window_action", "close_file_preview"}) {
        harness.dispatcher.register_handler(command, [&, command](CommandCall const&) -> CommandOutcome {
            ran.push_back(command);
            return nlohmann::json(nullptr);
        });
    }
    struct Case {
        std::string_view label;
        std::string_view page;
        std::string_view command;
        nlohmann::json arguments;
        std::string answer;
    };
    std::string const denied = "error " + desktop_access_denied().message;
    Case const cases[] = {
        {"main", "https://example.test/dashboard/chat", "get_update_state", {}, "ok null"},
        {"main", "https://example.test/auth/sign-in", "get_update_state", {}, denied},
        {"main", "https://example.test/auth/sign-in", "set_update_preferences", {{"channel", 1}},
         "error invalid args `channel` for command `set_update_preferences`: invalid type: integer `1`, expected a "
         "string"},
        {"main", "https://example.test/auth/sign-in", "show_main_window", {}, "ok null"},
        {"main", "https://other.test/dashboard/chat", "show_main_window", {}, denied},
        {"main", "https://example.test/dashboard/chat", "desktop_info", {}, "ok null"},
        // Without the hub's and the preview's own checks plugged in, their callers are refused.
        {"hub", "https://example.test/dashboard/hub-window", "desktop_info", {}, denied},
        {"main", "https://example.test/dashboard/chat", "hub_window_action", {{"action", "open"}}, denied},
        {"preview", "https://example.test/dashboard/preview-window", "close_file_preview", {}, denied},
    };
    std::vector<std::string> expected_runs;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.label) + " " + std::string(c.page));
        auto answer = std::make_shared<std::string>("<unanswered>");
        Responder responder(std::string(c.command), [answer](platform::IpcAnswer given) {
            *answer = (given.ok ? "ok " : "error ") +
                      (given.value.is_string() ? given.value.get<std::string>() : given.value.dump());
        });
        DispatchRequest request{std::string(c.command), c.arguments.is_null() ? nlohmann::json::object() : c.arguments,
                                false, harness.shell.find_window("main"), std::string(c.label),
                                Url::parse(c.page).value()};
        ASSERT_TRUE(harness.dispatcher.dispatch(std::move(request), std::move(responder)));
        EXPECT_EQ(*answer, c.answer);
        if (c.answer == "ok null") expected_runs.push_back(std::string(c.command));
    }
    EXPECT_EQ(ran, expected_runs);
}

TEST(ResponderTest, AnswersExactlyOnce) {
    std::vector<platform::IpcAnswer> answers;
    {
        Responder responder("x", [&](platform::IpcAnswer a) { answers.push_back(a); });
        Responder copy = responder;
        EXPECT_TRUE(copy.resolve(1));
        EXPECT_FALSE(responder.reject("late"));
        EXPECT_FALSE(responder.resolve(2));
        EXPECT_TRUE(responder.answered());
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (platform::IpcAnswer{true, 1}));
}

TEST_F(DispatcherTest, SyncTrayLocaleIsRefusedBeforeItsHandler) {
    harness.dispatcher.register_handler("sync_tray_locale", [&](CommandCall const&) -> CommandOutcome {
        ran.push_back("sync_tray_locale");
        return nlohmann::json(nullptr);
    });
    for (auto label : {"main", "hub"})
        EXPECT_EQ(answer_text(*harness.call(label, "sync_tray_locale", {{"locale", "zh-CN"}})),
                  "error Command sync_tray_locale not allowed by ACL");
    EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace corbelwick::shell
