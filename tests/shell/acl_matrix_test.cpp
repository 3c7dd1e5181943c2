// Which window, on which page, may call which command: before the run-time capabilities
// are added (packaged pages only) and after (the trusted origin's pages too). Every call
// goes the whole IPC road; an admitted one reaches its command (whose caller rule then
// decides whether the handler runs), a refused one never does.

#include "shell/core/caller_rule.hpp"
#include "shell/core/command_table.hpp"
#include "shell/shell_harness.hpp"

#include <sstream>

namespace corbelwick::shell {
namespace {

using testing::ShellHarness;

struct Page {
    std::string_view name;
    std::string_view url;
    bool trusted;  // a page of the trusted origin (run-time capabilities apply)
};

constexpr Page kPages[] = {
    {"packaged", "corbelwick-app://localhost/index.html", false},
    {"trusted origin", "https://example.test/dashboard/chat", true},
    {"trusted origin, port written", "https://example.test:443/dashboard", true},
    {"other port", "https://example.test:8443/dashboard", false},
    {"http", "http://example.test/dashboard", false},
    {"other origin", "https://other.test/dashboard", false},
    {"with credentials", "https://user:pw@example.test/dashboard", false},
    {"user name only", "https://user@example.test/dashboard", false},
};

constexpr std::string_view kWindows[] = {"main", "hub", "preview", "Main", "main2"};

// Windows admitted: on packaged pages before and after the run-time capabilities are
// added, and on trusted-origin pages after (before, no remote page is admitted).
struct Row {
    std::string_view command;
    std::string_view packaged_before;
    std::string_view packaged_after;
    std::string_view remote_after;
    char const* arguments;  // valid arguments for the command
};

constexpr Row kMatrix[] = {
    {"desktop_info", "main hub", "main hub preview", "main hub preview", "{}"},
    {"get_autostart", "main", "main", "main", "{}"},
    {"set_autostart", "main", "main", "main", R"({"input":{"enabled":true}})"},
    {"show_main_window", "main", "main", "main", "{}"},
    {"desktop_titlebar_action", "main", "main", "main", R"({"action":"drag"})"},
    {"open_external_url", "main hub", "main hub", "main hub", R"({"url":"https://example.test/x"})"},
    {"sync_tray_locale", "", "", "", R"({"locale":"en"})"},
    {"hub_window_action", "main hub", "main hub", "main hub", R"({"action":"open"})"},
    {"hub_window_send", "main hub", "main hub", "main hub", R"({"message":{"kind":"x"}})"},
    {"open_file_preview", "", "main hub", "main hub",
     R"({"file":{"id":"1","accountId":"a","name":"n","description":"","mimeType":"","base64":""}})"},
    {"read_file_preview", "", "preview", "preview", R"({"id":"1"})"},
    {"close_file_preview", "", "preview", "preview", "{}"},
    {"local_host_status", "main", "main", "main", "{}"},
    {"disconnect_local_host", "main", "main", "main", "{}"},
    {"enable_local_host", "main", "main", "main", R"({"ticket":"t"})"},
    {"authenticate_local_host", "main", "main", "main", R"({"ticket":"t","userId":"u"})"},
    {"choose_local_folder", "main", "main", "main", R"({"ticket":"t","userId":"u"})"},
    {"choose_working_directory", "main", "main", "main", R"({"ticket":"t","userId":"u"})"},
    {"get_update_state", "", "", "main", "{}"},
    {"check_for_updates", "", "", "main", "{}"},
    {"download_update", "", "", "main", R"({"candidateId":"c"})"},
    {"install_update", "", "", "main", R"({"candidateId":"c"})"},
    {"cancel_update_download", "", "", "main", R"({"operationId":"o"})"},
    {"cancel_update_install", "", "", "main", R"({"operationId":"o"})"},
    {"acknowledge_update_save", "", "", "main", R"({"operationId":"o"})"},
    {"set_update_preferences", "", "", "main", R"({"channel":"stable","autoCheck":true,"autoDownload":false})"},
    {"snooze_update", "", "", "main", R"({"candidateId":"c"})"},
    {"plugin:event|listen", "main hub", "main hub", "main hub", R"({"event":"corbelwick:hub","target":{"kind":"Any"},"handler":7})"},
    {"plugin:event|unlisten", "main hub", "main hub", "main hub", R"({"event":"corbelwick:hub","eventId":1})"},
    {"plugin:event|emit", "", "", "", R"({"event":"corbelwick:hub","payload":null})"},
    {"plugin:event|emit_to", "", "", "", R"({"target":{"kind":"Any"},"event":"x","payload":null})"},
    {"plugin:window|close", "", "", "", "{}"},
    {"plugin:app|version", "", "", "", "{}"},
    {"plugin:updater|check", "", "", "", "{}"},
    {"plugin:opener|open_url", "", "", "", R"({"url":"https://x.test"})"},
    {"no_such_command", "", "", "", "{}"},
    {"Desktop_Info", "", "", "", "{}"},
    {"desktop_info ", "", "", "", "{}"},
};

bool listed(std::string_view windows, std::string_view label) {
    std::istringstream in{std::string(windows)};
    std::string word;
    while (in >> word)
        if (word == label) return true;
    return false;
}

class AclMatrix : public ::testing::Test {
protected:
    AclMatrix() {
        for (auto const& spec : command_table()) {
            std::string name(spec.name);
            harness.dispatcher.register_handler(name, [this, name](CommandCall const&) -> CommandOutcome {
                ran.push_back(name);
                return nlohmann::json(nullptr);
            });
        }
        for (auto label : kWindows) harness.open_window(std::string(label), "https://example.test/dashboard");
    }

    void check_matrix(bool after) {
        for (auto const& row : kMatrix) {
            for (auto const& page : kPages) {
                for (auto label : kWindows) {
                    std::string trace = std::string(row.command) + " from " + std::string(label) + " on " +
                                        std::string(page.name) + (after ? " (after)" : " (before)");
                    SCOPED_TRACE(trace);
                    bool admitted = page.url.starts_with("corbelwick-app:")
                                        ? listed(after ? row.packaged_after : row.packaged_before, label)
                                        : after && page.trusted && listed(row.remote_after, label);
                    auto message = harness.shell.window(std::string(label))
                                       ->make_call(std::string(row.command), nlohmann::json::parse(row.arguments));
                    message.frame_url = std::string(page.url);
                    ran.clear();
                    auto call = harness.shell.simulate_ipc(std::move(message));
                    harness.tasks.run_tasks();
                    ASSERT_EQ(call->answer_count(), 1);
                    auto answer = call->answer();
                    if (admitted && row.command.starts_with("plugin:")) {
                        EXPECT_TRUE(answer.ok) << answer.value.dump();
                    } else if (admitted) {
                        // Past the access control, the command's caller rule has its say.
                        auto const* spec = find_command(row.command);
                        ASSERT_TRUE(spec);
                        Caller caller{harness.shell.find_window(std::string(label)), std::string(label),
                                      Url::parse(page.url).value()};
                        auto door = check_caller(spec->caller, harness.dispatcher.app(), caller);
                        if (door) {
                            EXPECT_TRUE(answer.ok) << answer.value.dump();
                            EXPECT_EQ(ran, std::vector<std::string>{std::string(row.command)});
                        } else {
                            EXPECT_EQ(answer.value, door.error().message);
                            EXPECT_TRUE(ran.empty());
                        }
                    } else {
                        EXPECT_FALSE(answer.ok);
                        EXPECT_EQ(answer.value, "Command " + std::string(row.command) + " not allowed by ACL");
                        EXPECT_TRUE(ran.empty());
                    }
                }
            }
        }
    }

    ShellHarness harness;
    std::vector<std::string> ran;
};

TEST_F(AclMatrix, BeforeTheRunTimeCapabilities) { check_matrix(false); }

TEST_F(AclMatrix, AfterTheRunTimeCapabilities) {
    harness.add_runtime_capabilities();
    check_matrix(true);
}

TEST_F(AclMatrix, CoversEveryCommandOfTheDispatcher) {
    for (auto const& spec : command_table()) {
        bool found = false;
        for (auto const& row : kMatrix) found = found || row.command == spec.name;
        EXPECT_TRUE(found) << spec.name;
    }
}

TEST_F(AclMatrix, SubFramesAreRefusedEvenWhereTheTopFrameIsAdmitted) {
    harness.add_runtime_capabilities();
    auto message = harness.shell.window("main")->make_call("local_host_status");
    message.top_frame = false;
    auto call = harness.shell.simulate_ipc(message);
    EXPECT_EQ(testing::answer_text(*call), "error Command local_host_status not allowed by ACL");
    EXPECT_TRUE(ran.empty());
    message.top_frame = true;
    EXPECT_EQ(testing::answer_text(*harness.shell.simulate_ipc(message)), "ok null");
}

TEST_F(AclMatrix, TheFrameRecordDecidesNotTheWindowsLaterUrl) {
    harness.add_runtime_capabilities();
    auto main = harness.shell.window("main");
    auto message = main->make_call("check_for_updates");
    // The page moved to another origin after the call was sent: the call is judged by
    // the frame it came from.
    main->set_url_value("https://other.test/");
    EXPECT_EQ(testing::answer_text(*harness.shell.simulate_ipc(message)), "ok null");
    // And a call recorded on the other origin stays refused whatever the window shows.
    auto foreign = main->make_call("check_for_updates");
    main->set_url_value("https://example.test/dashboard");
    EXPECT_EQ(testing::answer_text(*harness.shell.simulate_ipc(foreign)),
              "error Command check_for_updates not allowed by ACL");
}

TEST_F(AclMatrix, UnparsableFrameUrlIsRefused) {
    auto message = harness.shell.window("main")->make_call("desktop_info");
    message.frame_url = "not a url";
    EXPECT_EQ(testing::answer_text(*harness.shell.simulate_ipc(message)),
              "error Command desktop_info not allowed by ACL");
}

}  // namespace
}  // namespace corbelwick::shell
