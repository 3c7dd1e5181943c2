#include "shell/shell_harness.hpp"
#include "shell/access/window_access.hpp"

namespace corbelwick::shell {
namespace {

using testing::ShellHarness;

struct AuthorizeCase {
    std::string_view label;
    std::string_view url;
    bool dashboard_only;
    bool allowed;
};

constexpr AuthorizeCase kCases[] = {
    {"main", "https://example.test/dashboard/chat", true, true},
    {"main", "https://example.test:443/dashboard?x=1", true, true},
    {"main", "https://example.test/auth/sign-in", false, true},
    {"main", "https://example.test/auth/sign-in", true, false},
    {"main", "https://example.test/auth", false, true},
    {"main", "https://example.test/authx", false, false},
    {"main", "https://example.test/dashboardx", true, false},
    {"main", "https://example.test/Dashboard", true, false},
    {"main", "https://user:pw@example.test/dashboard", true, false},
    {"main", "http://example.test/dashboard", true, false},
    {"main", "corbelwick-app://localhost/index.html", false, false},
    {"hub", "https://example.test/dashboard/hub-window", false, false},
    {"preview", "https://example.test/dashboard", false, false},
};

TEST(AuthorizeDesktopWindow, CallerCases) {
    ShellHarness harness;
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::string(c.url));
        Caller caller{nullptr, std::string(c.label), Url::parse(c.url).value()};
        auto result = authorize_desktop_window(harness.environment, caller, c.dashboard_only);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(result.error().message,
                      "DESKTOP_ACCESS_DENIED: Use the configured CorbelWick page in the main PC window.");
        }
    }
}

TEST(AuthorizeDesktopWindow, WindowFormReadsTheCurrentUrl) {
    ShellHarness harness;
    auto main = harness.open_window("main", "https://example.test/dashboard/chat");
    EXPECT_TRUE(authorize_desktop_window(harness.environment, *main, true));
    main->set_url_value("https://example.test/settings");
    EXPECT_FALSE(authorize_desktop_window(harness.environment, *main, true));
    harness.shell.fail("url main", "the web view is gone");
    auto failed = authorize_desktop_window(harness.environment, *main, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "the web view is gone");
}

TEST(AuthorizeDesktopWindow, ResolutionErrorsComeBackUnchanged) {
    auto env = fixed_environment({{"NEXT_PUBLIC_WEB_BASE_URL", "http://localhost:3000"}});
    Caller caller{nullptr, "main", Url::parse("http://localhost:3000/dashboard").value()};
    auto result = authorize_desktop_window(env, caller, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Web URL requires HTTPS; localhost HTTP is development-only");
}

class EventCommands : public ::testing::Test {
protected:
    EventCommands() {
        harness.add_runtime_capabilities();
        harness.open_window("main", "https://example.test/dashboard/chat");
        harness.open_window("hub", "https://example.test/dashboard/hub-window");
    }
    ShellHarness harness;
};

TEST_F(EventCommands, ListenedEventsReachThePageCallbackUntilUnlistened) {
    auto listen = harness.call("main", "plugin:event|listen",
                               {{"event", "corbelwick:hub"}, {"target", {{"kind", "Any"}}}, {"handler", 41}});
    ASSERT_TRUE(listen->answer().ok) << listen->answer().value.dump();
    auto event_id = listen->answer().value.get<std::uint64_t>();

    ASSERT_TRUE(harness.shell.emit_to("main", "corbelwick:hub", {{"kind", "closed"}}));
    ASSERT_TRUE(harness.shell.emit_to("hub", "corbelwick:hub", {{"kind", "other"}}));
    auto deliveries = harness.shell.page_deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].window_label, "main");
    EXPECT_EQ(deliveries[0].handler_id, 41u);
    EXPECT_EQ(deliveries[0].payload["kind"], "closed");

    auto unlisten = harness.call("main", "plugin:event|unlisten", {{"event", "corbelwick:hub"}, {"eventId", event_id}});
    EXPECT_EQ(testing::answer_text(*unlisten), "ok null");
    ASSERT_TRUE(harness.shell.emit("corbelwick:hub", {{"kind", "again"}}));
    EXPECT_EQ(harness.shell.page_deliveries().size(), 1u);
}

TEST_F(EventCommands, BadListenArgumentsAreRefused) {
    struct Case {
        nlohmann::json arguments;
        std::string_view error;
    };
    Case const cases[] = {
        {{{"target", {{"kind", "Any"}}}, {"handler", 1}},
         "invalid args `event` for command `plugin:event|listen`: missing required key event"},
        {{{"event", "bad name!"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
         "invalid args `event` for command `plugin:event|listen`: expected an event name of letters, digits, \"-\", "
         "\"/\", \":\" and \"_\""},
        {{{"event", "e"}, {"handler", 1}}, "invalid args `target` for command `plugin:event|listen`: missing required key target"},
        {{{"event", "e"}, {"target", {{"kind", "Window"}, {"label", "hub"}}}, {"handler", 1}},
         "invalid args `target` for command `plugin:event|listen`: expected {\"kind\": \"Any\"}"},
        {{{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", -1}},
         "invalid args `handler` for command `plugin:event|listen`: expected a callback id (a non-negative integer)"},
        {{{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", "1"}},
         "invalid args `handler` for command `plugin:event|listen`: expected a callback id (a non-negative integer)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(testing::answer_text(*harness.call("main", "plugin:event|listen", c.arguments)),
                  "error " + std::string(c.error));
    }
    EXPECT_EQ(testing::answer_text(*harness.call("hub", "plugin:event|unlisten", {{"event", "e"}})),
              "error invalid args `eventId` for command `plugin:event|unlisten`: expected an event id (a non-negative "
              "integer)");
}

TEST_F(EventCommands, PagesCannotEmit) {
    EXPECT_EQ(testing::answer_text(*harness.call("main", "plugin:event|emit", {{"event", "corbelwick:update"}})),
              "error Command plugin:event|emit not allowed by ACL");
    EXPECT_TRUE(harness.shell.emissions().empty());
}

}  // namespace
}  // namespace corbelwick::shell
