#include "shell/windows/main_window.hpp"
#include "shell/windows/page_scripts.hpp"
#include "shell/windows/unreachable_page.hpp"
#include "shell/program_harness.hpp"
#include "shell/access/window_access.hpp"

#include <gtest/gtest.h>

namespace corbelwick::shell {
namespace {

using platform::NavigationDecision;

class MainWindow : public ::testing::Test {
protected:
    MainWindow() { harness.start(); }
    std::vector<std::string> deep_link_payloads() const {
        std::vector<std::string> links;
        for (auto const& e : harness.shell.emissions())
            if (e.event == "corbelwick:deep-link") links.push_back(e.payload.get<std::string>());
        return links;
    }
    testing::ProgramHarness harness;
};

TEST_F(MainWindow, IsBuiltFromTheConfiguredEntryAtTheChatPage) {
    auto main = harness.main();
    ASSERT_TRUE(main);
    auto const& spec = main->spec();
    auto const* entry = harness.context.configuration.window_entry("main");
    ASSERT_TRUE(entry);
    EXPECT_EQ(spec.config.title, entry->title);
    EXPECT_EQ(spec.config.width, entry->width);
    EXPECT_EQ(spec.config.min_height, entry->min_height);
    EXPECT_EQ(spec.config.url, platform::WindowUrl::external("https://example.test/dashboard/chat"));
    EXPECT_EQ(main->url().value().href(), "https://example.test/dashboard/chat");
    EXPECT_EQ(spec.init_scripts, (std::vector<std::string>{titlebar_overlay_script(), bridge_script()}));
    EXPECT_NE(bridge_script().find("__CORBELWICK_IPC__"), std::string::npos);
    EXPECT_NE(bridge_script().find(R"("deepLink", "desktopAutostart", "desktopWindow", "externalUrl", "hostInfo")"),
              std::string::npos);
    EXPECT_NE(titlebar_overlay_script().find("value: false"), std::string::npos);
}

TEST_F(MainWindow, NavigationTable) {
    struct Case {
        char const* target;
        NavigationDecision decision;
        char const* opened;     // in the default browser, "" for none
        char const* deep_link;  // emitted, "" for none
        char const* lands_on;   // the page afterwards
    } const cases[] = {
        {"https://example.test/dashboard", NavigationDecision::allow, "", "", "https://example.test/dashboard"},
        {"https://example.test/dashboard/x?y=1", NavigationDecision::allow, "", "", "https://example.test/dashboard/x?y=1"},
        {"https://example.test/auth/callback", NavigationDecision::allow, "", "", "https://example.test/auth/callback"},
        {"https://example.test/auth", NavigationDecision::allow, "", "", "https://example.test/auth"},
        {"https://example.test/settings", NavigationDecision::block, "", "", "https://example.test/dashboard/chat"},
        {"https://example.test/dashboardx", NavigationDecision::block, "", "", "https://example.test/dashboard/chat"},
        {"https://example.test:443/authx", NavigationDecision::block, "", "", "https://example.test/dashboard/chat"},
        {"https://other.test/dashboard", NavigationDecision::block, "https://other.test/dashboard", "", "https://example.test/dashboard/chat"},
        {"http://example.test/dashboard", NavigationDecision::block, "http://example.test/dashboard", "", "https://example.test/dashboard/chat"},
        {"https://example.test:8443/dashboard", NavigationDecision::block, "https://example.test:8443/dashboard", "", "https://example.test/dashboard/chat"},
        {"mailto:a@example.test", NavigationDecision::block, "", "", "https://example.test/dashboard/chat"},
        {"file:///etc/passwd", NavigationDecision::block, "", "", "https://example.test/dashboard/chat"},
        {"javascript:alert(1)", NavigationDecision::block, "", "", "https://example.test/dashboard/chat"},
        {"corbelwick://open?x=1", NavigationDecision::block, "", "corbelwick://open?x=1", "https://example.test/dashboard/chat"},
    };
    for (auto const& c : cases) {
        auto main = harness.main();
        main->set_url_value("https://example.test/dashboard/chat");
        auto opened_before = harness.shell.opened_urls().size();
        auto links_before = deep_link_payloads().size();
        EXPECT_EQ(main->simulate_navigation(c.target), c.decision) << c.target;
        auto opened = harness.shell.opened_urls();
        EXPECT_EQ(opened.size() > opened_before ? opened.back() : "", c.opened) << c.target;
        auto links = deep_link_payloads();
        EXPECT_EQ(links.size() > links_before ? links.back() : "", c.deep_link) << c.target;
        EXPECT_EQ(main->url().value().href(), c.lands_on) << c.target;
    }
}

TEST_F(MainWindow, ABrowserThatFailsLeavesTheNavigationBlocked) {
    harness.shell.fail("open_url", "no handler for this URL");
    EXPECT_EQ(harness.main()->simulate_navigation("https://other.test/"), NavigationDecision::block);
    EXPECT_FALSE(harness.main()->simulate_new_window("https://other.test/"));
}

TEST_F(MainWindow, SignInPagesCloseTheFilePreviewWithoutRefocus) {
    std::vector<bool> cleared;
    ProgramOptions options;
    options.extensions.clear_preview = [&](App const&, bool refocus) { cleared.push_back(refocus); };
    testing::ProgramHarness with_preview;
    with_preview.start(std::move(options));
    with_preview.main()->simulate_navigation("https://example.test/dashboard/files");
    EXPECT_TRUE(cleared.empty());
    with_preview.main()->simulate_navigation("https://example.test/auth/login");
    EXPECT_EQ(cleared, std::vector<bool>{false});

    // Without a preview module plugged in, the window itself is destroyed.
    platform::WindowSpec preview;
    preview.config.label = "preview";
    ASSERT_TRUE(harness.shell.create_window(preview));
    harness.main()->simulate_navigation("https://example.test/auth");
    EXPECT_EQ(harness.shell.window("preview"), nullptr);
}

TEST_F(MainWindow, APageThatCannotReachTheServiceIsReplacedByTheProgramsOwnWhichLoadsTheChatPageAgain) {
    auto const& handler = harness.main()->spec().on_load_failed;
    ASSERT_TRUE(handler);
    platform::LoadFailure failure{Url::parse("https://example.test/dashboard/files").value(),
                                  platform::LoadFailureKind::name_not_resolved,
                                  "Error resolving \"example.test\": <Name> & service not known"};
    auto page = handler(failure);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->retry.href(), "https://example.test/dashboard/chat");
    auto const& html = page->html;
    EXPECT_NE(html.find(kUnreachableHeading), std::string::npos);
    EXPECT_NE(html.find("The address of example.test could not be found."), std::string::npos) << html;
    // The system's words are shown as text, never read as markup.
    EXPECT_NE(html.find("Error resolving &quot;example.test&quot;: &lt;Name&gt; &amp; service not known"),
              std::string::npos) << html;
    EXPECT_NE(html.find(R"(href="https://example.test/dashboard/chat">Try again</a>)"), std::string::npos) << html;
    EXPECT_EQ(html.find("<script"), std::string::npos) << "the page runs nothing";
    EXPECT_EQ(html.find('@'), std::string::npos) << "a placeholder was left: " << html;
}

TEST(UnreachablePage, SaysWhyInPlainWordsForEachKindOfFailure) {
    using platform::LoadFailureKind;
    struct Case {
        LoadFailureKind kind;
        char const* reason;
    } const cases[] = {
        {LoadFailureKind::name_not_resolved,
         "The address of app.test:8443 could not be found. This computer may not be connected to a network yet, or "
         "its name service does not answer."},
        {LoadFailureKind::connection_refused,
         "app.test:8443 refused the connection: the service is not answering there right now."},
        {LoadFailureKind::unreachable, "There is no way to app.test:8443 from this computer's network right now."},
        {LoadFailureKind::timed_out, "app.test:8443 did not answer in time."},
        {LoadFailureKind::other, "The connection to app.test:8443 failed."},
    };
    for (auto const& c : cases) EXPECT_EQ(unreachable_reason(c.kind, "app.test:8443"), c.reason);
}

TEST_F(MainWindow, NewWindowsAreAlwaysDeniedAndWebLinksGoToTheBrowser) {
    struct Case {
        char const* target;
        bool opens;
    } const cases[] = {
        {"https://example.test/dashboard/other", true},
        {"https://elsewhere.test/", true},
        {"http://elsewhere.test/", true},
        {"file:///tmp/x", false},
        {"corbelwick://x", false},
        {"ftp://elsewhere.test/", false},
    };
    for (auto const& c : cases) {
        auto before = harness.shell.opened_urls().size();
        EXPECT_FALSE(harness.main()->simulate_new_window(c.target)) << c.target;
        EXPECT_EQ(harness.shell.opened_urls().size() > before, c.opens) << c.target;
    }
    EXPECT_EQ(harness.shell.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(MainWindow, FocusShowsRestoresAndFocusesWithoutReloadingAKeptPage) {
    auto main = harness.main();
    ASSERT_TRUE(main->hide());
    main->set_minimized(true);
    harness.shell.clear_log();
    ASSERT_TRUE(focus_main_window(harness.program->app()));
    EXPECT_EQ(harness.shell.log(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));

    main->set_url_value("https://example.test/pricing");
    harness.shell.clear_log();
    ASSERT_TRUE(focus_main_window(harness.program->app()));
    EXPECT_EQ(harness.shell.log().front(), "navigate main https://example.test/dashboard/chat");

    main->set_url_value("https://other.test/pricing");
    harness.shell.clear_log();
    ASSERT_TRUE(focus_main_window(harness.program->app()));
    EXPECT_EQ(harness.shell.log().front(), "show main") << "a page of another origin is left where it is";

    harness.shell.fail("unminimize main", "the window manager said no");
    harness.shell.clear_log();
    EXPECT_EQ(focus_main_window(harness.program->app()).error().message, "the window manager said no");
    EXPECT_EQ(harness.shell.log(), (std::vector<std::string>{"show main", "unminimize main failed"}));

    ASSERT_TRUE(main->destroy());
    EXPECT_EQ(focus_main_window(harness.program->app()).error().message, "Main window was not found");
    EXPECT_EQ(navigate_main_window(harness.program->app()).error().message, "Main window was not found");
}

TEST_F(MainWindow, ShowMainWindowCommand) {
    ASSERT_TRUE(harness.main()->hide());
    harness.main()->set_url_value("https://example.test/auth/login");
    EXPECT_EQ(harness.call("show_main_window"), "ok null");
    EXPECT_TRUE(harness.main()->visible());
}

TEST_F(MainWindow, TitlebarActions) {
    auto main = harness.main();
    EXPECT_EQ(harness.call("desktop_titlebar_action", {{"action", "toggleMaximize"}}), "ok null");
    EXPECT_TRUE(main->is_maximized().value());
    EXPECT_EQ(harness.call("desktop_titlebar_action", {{"action", "toggleMaximize"}}), "ok null");
    EXPECT_FALSE(main->is_maximized().value());
    harness.shell.clear_log();
    EXPECT_EQ(harness.call("desktop_titlebar_action", {{"action", "drag"}}), "ok null");
    EXPECT_EQ(harness.shell.log(), std::vector<std::string>{"start_dragging main"});

    main->set_fullscreen(true);
    harness.shell.clear_log();
    EXPECT_EQ(harness.call("desktop_titlebar_action", {{"action", "toggleMaximize"}}), "ok null");
    EXPECT_EQ(harness.call("desktop_titlebar_action", {{"action", "drag"}}), "ok null");
    EXPECT_TRUE(harness.shell.log().empty()) << "in full screen nothing happens";

    main->set_fullscreen(false);
    harness.shell.fail("maximize main", "cannot maximize");
    EXPECT_EQ(harness.call("desktop_titlebar_action", {{"action", "toggleMaximize"}}), "error cannot maximize");
    EXPECT_TRUE(harness.call("desktop_titlebar_action", {{"action", "close"}}).starts_with("error invalid args `action`"));
}

TEST_F(MainWindow, OpenExternalUrlTable) {
    struct Case {
        char const* url;
        char const* answer;
        char const* opened;
    } const cases[] = {
        {"  https://example.test/docs?a=1  ", "ok null", "https://example.test/docs?a=1"},
        {"\xC2\xA0https://EXAMPLE.test:443/x\xE3\x80\x80", "ok null", "https://example.test/x"},
        {"https://other.test/", "error Only CorbelWick URLs can be opened externally.", ""},
        {"http://example.test/", "error Only CorbelWick URLs can be opened externally.", ""},
        {"https://user:pw@example.test/", "error Only CorbelWick URLs can be opened externally.", ""},
        {"ftp://example.test/", "error Only http and https URLs can be opened externally.", ""},
        {"mailto:a@example.test", "error Only http and https URLs can be opened externally.", ""},
        {"word", "error relative URL without a base", ""},
    };
    for (auto const& c : cases) {
        auto before = harness.shell.opened_urls().size();
        EXPECT_EQ(harness.call("open_external_url", {{"url", c.url}}), c.answer) << c.url;
        auto opened = harness.shell.opened_urls();
        EXPECT_EQ(opened.size() > before ? opened.back() : "", c.opened) << c.url;
    }
    harness.shell.fail("open_url", "no browser");
    EXPECT_EQ(harness.call("open_external_url", {{"url", "https://example.test/"}}), "error no browser");
}

TEST_F(MainWindow, OpenExternalUrlFromTheHubUsesTheHubsOwnCheck) {
    platform::WindowSpec hub;
    hub.config.label = "hub";
    hub.config.url = platform::WindowUrl::external("https://example.test/dashboard/hub-window");
    ASSERT_TRUE(harness.shell.create_window(hub));
    auto answer = harness.call("open_external_url", {{"url", "https://example.test/"}}, "hub");
    EXPECT_EQ(answer, "error " + desktop_access_denied().message) << "no hub check plugged in: refused";

    testing::ProgramHarness with_hub;
    ProgramOptions options;
    options.extensions.caller_checks["hub"] = [](App const&, Caller const&) -> Result<void> { return {}; };
    with_hub.start(std::move(options));
    ASSERT_TRUE(with_hub.shell.create_window(hub));
    EXPECT_EQ(with_hub.call("open_external_url", {{"url", "https://example.test/"}}, "hub"), "ok null");
}

}  // namespace
}  // namespace corbelwick::shell
