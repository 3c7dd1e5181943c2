#include "shell/core/arguments.hpp"
#include "shell/core/caller_rule.hpp"

#include <gtest/gtest.h>

namespace corbelwick::shell {
namespace {

struct ExtractCase {
    std::string_view command;
    char const* arguments;
    std::string_view error;  // empty: accepted
};

// The invalid-arguments text names the command and the key; a later argument is never
// examined after the first failure.
constexpr ExtractCase kCases[] = {
    {"desktop_info", "{}", ""},
    {"desktop_info", R"({"extra":1})", ""},
    {"download_update", R"({"candidateId":"c"})", ""},
    {"download_update", R"({"candidateId":"c","more":[1,2]})", ""},
    {"download_update", "{}", "invalid args `candidateId` for command `download_update`: missing required key candidateId"},
    {"download_update", R"({"candidate_id":"c"})", "invalid args `candidateId` for command `download_update`: missing required key candidateId"},
    {"download_update", R"({"candidateId":null})", "invalid args `candidateId` for command `download_update`: invalid type: null, expected a string"},
    {"download_update", R"({"candidateId":5})", "invalid args `candidateId` for command `download_update`: invalid type: integer `5`, expected a string"},
    {"download_update", R"({"candidateId":["c"]})", "invalid args `candidateId` for command `download_update`: invalid type: sequence, expected a string"},
    {"open_external_url", R"({"url":{}})", "invalid args `url` for command `open_external_url`: invalid type: map, expected a string"},
    {"set_update_preferences", R"({"channel":"preview","autoCheck":false,"autoDownload":true})", ""},
    {"set_update_preferences", R"({"channel":"stable","autoCheck":"true","autoDownload":"no"})",
     "invalid args `autoCheck` for command `set_update_preferences`: invalid type: string \"true\", expected a boolean"},
    {"set_update_preferences", R"({"channel":"beta","autoCheck":"true"})",
     "invalid args `channel` for command `set_update_preferences`: unknown variant `beta`, expected `stable` or `preview`"},
    {"set_update_preferences", R"({"channel":"Stable","autoCheck":true,"autoDownload":true})",
     "invalid args `channel` for command `set_update_preferences`: unknown variant `Stable`, expected `stable` or `preview`"},
    {"set_update_preferences", R"({"channel":1,"autoCheck":true,"autoDownload":true})",
     "invalid args `channel` for command `set_update_preferences`: invalid type: integer `1`, expected a string"},
    {"set_update_preferences", R"({"channel":{"preview":null},"autoCheck":true,"autoDownload":true})", ""},
    {"set_update_preferences", R"({"channel":{"stable":null},"autoCheck":true,"autoDownload":true})", ""},
    {"set_update_preferences", R"({"channel":{"beta":null},"autoCheck":true,"autoDownload":true})",
     "invalid args `channel` for command `set_update_preferences`: unknown variant `beta`, expected `stable` or `preview`"},
    {"set_update_preferences", R"({"channel":{"stable":1},"autoCheck":true,"autoDownload":true})",
     "invalid args `channel` for command `set_update_preferences`: invalid type: map, expected `stable` or `preview`, or a map of one of them to null"},
    {"set_update_preferences", R"({"channel":{"stable":null,"preview":null},"autoCheck":true,"autoDownload":true})",
     "invalid args `channel` for command `set_update_preferences`: invalid type: map, expected `stable` or `preview`, or a map of one of them to null"},
    {"set_update_preferences", R"({"channel":{},"autoCheck":true,"autoDownload":true})",
     "invalid args `channel` for command `set_update_preferences`: invalid type: map, expected `stable` or `preview`, or a map of one of them to null"},
    {"set_update_preferences", R"({"channel":"stable","autoCheck":1,"autoDownload":true})",
     "invalid args `autoCheck` for command `set_update_preferences`: invalid type: integer `1`, expected a boolean"},
    {"set_update_preferences", R"({"channel":"stable","autoCheck":true})",
     "invalid args `autoDownload` for command `set_update_preferences`: missing required key autoDownload"},
    {"acknowledge_update_save", R"({"operationId":"o"})", ""},
    {"acknowledge_update_save", R"({"operationId":"o","error":null})", ""},
    {"acknowledge_update_save", R"({"operationId":"o","error":"SAVE_FAILED"})", ""},
    {"acknowledge_update_save", R"({"operationId":"o","error":false})",
     "invalid args `error` for command `acknowledge_update_save`: invalid type: boolean `false`, expected a string or null"},
    {"acknowledge_update_save", R"({"error":"x"})",
     "invalid args `operationId` for command `acknowledge_update_save`: missing required key operationId"},
    {"hub_window_send", R"({"message":null})", ""},
    {"hub_window_send", R"({"message":{"kind":"x"}})", ""},
    {"hub_window_send", "{}", "invalid args `message` for command `hub_window_send`: missing required key message"},
    {"desktop_titlebar_action", R"({"action":"toggleMaximize"})", ""},
    {"desktop_titlebar_action", R"({"action":"maximize"})",
     "invalid args `action` for command `desktop_titlebar_action`: unknown variant `maximize`, expected `drag` or `toggleMaximize`"},
    {"set_autostart", R"({"input":{"enabled":false}})", ""},
    {"set_autostart", R"({"input":[true]})", ""},
    {"set_autostart", R"({"input":{"enabled":"yes"}})",
     "invalid args `input` for command `set_autostart`: invalid type: string \"yes\", expected a boolean in struct SetAutostartInput"},
    {"set_autostart", R"({"input":{}})",
     "invalid args `input` for command `set_autostart`: missing field `enabled` of struct SetAutostartInput"},
    {"set_autostart", R"({"input":[]})",
     "invalid args `input` for command `set_autostart`: invalid length 0, expected struct SetAutostartInput with 1 element"},
    {"set_autostart", R"({"input":true})",
     "invalid args `input` for command `set_autostart`: invalid type: boolean `true`, expected struct SetAutostartInput"},
    {"open_file_preview", R"({"file":["1","a","n","d","m","QQ=="]})", ""},
    {"open_file_preview", R"({"file":{"id":"1","accountId":"a","name":"n","description":"d","mimeType":"m","base64":""}})", ""},
    {"open_file_preview", R"({"file":{"id":"1","accountId":"a","name":"n","description":"d","mimeType":"m"}})",
     "invalid args `file` for command `open_file_preview`: missing field `base64` of struct PreviewFile"},
    {"open_file_preview", R"({"file":["1","a","n","d","m"]})",
     "invalid args `file` for command `open_file_preview`: invalid length 5, expected struct PreviewFile with 6 elements"},
    {"open_file_preview", R"({"file":{"id":1,"accountId":"a","name":"n","description":"d","mimeType":"m","base64":""}})",
     "invalid args `file` for command `open_file_preview`: invalid type: integer `1`, expected a string for `id`"},
    {"enable_local_host", "{}", "invalid args `ticket` for command `enable_local_host`: missing required key ticket"},
    {"authenticate_local_host", R"({"ticket":"t","userId":1.5})",
     "invalid args `userId` for command `authenticate_local_host`: invalid type: floating point `1.5`, expected a string"},
    {"read_file_preview", R"({"id":"x"})", ""},
};

TEST(ExtractArguments, Table) {
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
        auto const* spec = find_command(c.command);
        ASSERT_NE(spec, nullptr);
        auto arguments = extract_arguments(*spec, nlohmann::json::parse(c.arguments));
        if (c.error.empty()) {
            EXPECT_TRUE(arguments) << arguments.error().message;
        } else {
            ASSERT_FALSE(arguments);
            EXPECT_EQ(arguments.error().message, c.error);
        }
    }
}

TEST(ExtractArguments, ValuesReachTheHandlerAsRead) {
    auto prefs = extract_arguments(*find_command("set_update_preferences"),
                                   nlohmann::json::parse(R"({"channel":"preview","autoCheck":false,"autoDownload":true})"));
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->text("channel"), "preview");
    EXPECT_FALSE(prefs->boolean("autoCheck"));
    EXPECT_TRUE(prefs->boolean("autoDownload"));
    auto object_form = extract_arguments(*find_command("set_update_preferences"),
                                         nlohmann::json::parse(R"({"channel":{"stable":null},"autoCheck":true,"autoDownload":true})"));
    ASSERT_TRUE(object_form);
    EXPECT_EQ(object_form->text("channel"), "stable");

    auto const& ack = *find_command("acknowledge_update_save");
    EXPECT_EQ(extract_arguments(ack, nlohmann::json::parse(R"({"operationId":"o"})"))->optional_text("error"), std::nullopt);
    EXPECT_EQ(extract_arguments(ack, nlohmann::json::parse(R"({"operationId":"o","error":null})"))->optional_text("error"),
              std::nullopt);
    EXPECT_EQ(extract_arguments(ack, nlohmann::json::parse(R"({"operationId":"o","error":"E"})"))->optional_text("error"),
              "E");

    auto send = extract_arguments(*find_command("hub_window_send"), nlohmann::json::parse(R"({"message":null})"));
    ASSERT_TRUE(send);
    EXPECT_TRUE(send->value("message").is_null());

    auto autostart = extract_arguments(*find_command("set_autostart"), nlohmann::json::parse(R"({"input":[true]})"));
    EXPECT_EQ(autostart->value("input").dump(), R"({"enabled":true})");

    auto file = extract_arguments(*find_command("open_file_preview"),
                                  nlohmann::json::parse(R"({"file":["1","a","n","d","m","QQ=="]})"));
    EXPECT_EQ(file->value("file").dump(),
              R"({"id":"1","accountId":"a","name":"n","description":"d","mimeType":"m","base64":"QQ=="})");
}

TEST(ExtractArguments, RawBodyFailsAtTheFirstArgument) {
    auto result = extract_arguments(*find_command("download_update"), nlohmann::json::object(), true);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("invalid args `candidateId` for command `download_update`: "));
    EXPECT_TRUE(extract_arguments(*find_command("desktop_info"), nlohmann::json::object(), true));
}

TEST(CommandTable, NamesKindsAndOrder) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 27u);
    std::size_t asynchronous = 0;
    for (auto const& spec : table) {
        EXPECT_GE(spec.name.size(), 12u) << spec.name;
        EXPECT_LE(spec.name.size(), 24u) << spec.name;
        if (spec.kind == CommandKind::asynchronous) ++asynchronous;
        EXPECT_EQ(find_command(spec.name), &spec);
    }
    EXPECT_EQ(asynchronous, 4u);
    for (auto name : {"enable_local_host", "authenticate_local_host", "choose_local_folder", "choose_working_directory"})
        EXPECT_EQ(find_command(name)->kind, CommandKind::asynchronous) << name;
    EXPECT_TRUE(find_command("read_file_preview")->state_before_args);
    for (auto name : {"Desktop_info", "desktop_info ", "desktop", "desktop_infox", "plugin:event|listen", ""})
        EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(CommandTable, EachSideOfTheHubAsksOnlyForItsOwnActions) {
    auto const* hub_action = find_command("hub_window_action");
    ASSERT_NE(hub_action, nullptr);
    struct Case {
        char const* caller;
        char const* action;
        bool admitted;
    };
    Case const cases[] = {
        {"main", "open", true},    {"main", "focus", true},   {"main", "abort", true},   {"main", "logout", true},
        {"main", "docked", false}, {"main", "close", false},  {"main", "show", false},   {"main", "main", false},
        {"hub", "docked", true},   {"hub", "close", true},    {"hub", "show", true},     {"hub", "main", true},
        {"hub", "open", false},    {"hub", "focus", false},   {"hub", "abort", false},   {"hub", "logout", false},
        {"main", "Open", false},   {"main", "", false},       {"preview", "open", false}, {"preview", "close", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.caller) + " " + c.action);
        Arguments arguments;
        arguments.set_text("action", std::string(c.action));
        auto checked = check_action(*hub_action, Caller{nullptr, c.caller, Url::parse("https://example.test/").value()},
                                    arguments);
        EXPECT_EQ(checked.has_value(), c.admitted);
        if (!c.admitted) {
            EXPECT_EQ(checked.error(), Error::coded("HUB_ACTION_DENIED"));
        }
    }
    // Commands without action rules leave the action to their handler.
    Arguments titlebar;
    titlebar.set_titlebar_action("action", window_chrome::TitlebarAction::drag);
    EXPECT_TRUE(check_action(*find_command("desktop_titlebar_action"),
                             Caller{nullptr, "main", Url::parse("https://example.test/").value()}, titlebar));
}

}  // namespace
}  // namespace corbelwick::shell
