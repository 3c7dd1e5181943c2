#include "shell/windows/hub/preview_window.hpp"
#include "shell_hub/windows_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corbelwick::preview_window {
namespace {

using platform::NavigationDecision;

nlohmann::json file_json(std::string const& id, std::string const& name = "reports/2024/q1.pdf") {
    return {{"id", id}, {"accountId", "acct"}, {"name", name}, {"description", "d"}, {"mimeType", "text/plain"},
            {"base64", "aGk="}};
}

class PreviewWindow : public ::testing::Test {
protected:
    std::string open(std::string const& id, std::string const& from = "main", std::string const& name = "reports/2024/q1.pdf") {
        return h.call("open_file_preview", {{"file", file_json(id, name)}}, from);
    }
    std::shared_ptr<platform::MemoryWindow> preview() const { return h.shell.window("preview"); }
    bool logged(std::string const& line) const {
        auto log = h.shell.log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    hub_window::testing::WindowsHarness h;
};

TEST_F(PreviewWindow, OpensHiddenPlacesCentredThenShowsAndReadsBack) {
    ASSERT_EQ(open("a b&c"), "ok null");
    auto window = preview();
    ASSERT_TRUE(window);
    auto const& config = window->spec().config;
    EXPECT_FALSE(config.visible);
    EXPECT_EQ(config.url.value, "https://example.test/dashboard/preview-window?id=a+b%26c");
    EXPECT_EQ(window->title(), "q1.pdf \u00B7 CorbelWick");
    // The configured main window is 1280x840 points; the work area is 875 pixels high.
    EXPECT_EQ(config.width, 1280);
    EXPECT_EQ(config.height, 800);
    EXPECT_EQ(config.min_width, 800);
    EXPECT_EQ(config.min_height, 600);
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->focused());
    // Its content is the reference height less the main window's frame (the new window,
    // not shown yet, has none of its own).
    EXPECT_EQ(h.shell.log(), (std::vector<std::string>{
                                 "create_window preview", "set_position preview 0,25", "set_size preview 1280x810",
                                 "set_position preview 160,55", "show preview", "focus preview"}));

    window->set_url_value("https://example.test/dashboard/preview-window?id=a+b%26c");
    auto read = h.call("read_file_preview", {{"id", "a b&c"}}, "preview");
    EXPECT_EQ(read, R"(ok {"id":"a b&c","accountId":"acct","name":"reports/2024/q1.pdf","description":"d","mimeType":"text/plain","base64":"aGk="})");
    EXPECT_EQ(h.call("read_file_preview", {{"id", "a b&c"}}, "preview"), read);
    EXPECT_EQ(h.call("read_file_preview", {{"id", "other"}}, "preview"), "error PREVIEW_FILE_UNAVAILABLE");
}

TEST_F(PreviewWindow, ReaderMustBeThePreviewPage) {
    ASSERT_EQ(open("f1"), "ok null");
    struct Case {
        char const* url;
        char const* result;
    } const cases[] = {
        {"https://example.test/dashboard/preview-window", "ok"},
        {"https://example.test/dashboard/preview-window?id=x#y", "ok"},
        {"https://example.test/dashboard/preview-window/", "error PREVIEW_ACCESS_DENIED"},
        {"https://example.test/dashboard/chat", "error PREVIEW_ACCESS_DENIED"},
        // Refused by the capabilities already, before the command's own check.
        {"https://user@example.test/dashboard/preview-window", "error"},
        {"https://example.test:8443/dashboard/preview-window", "error"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        preview()->set_url_value(c.url);
        auto answer = h.call("read_file_preview", {{"id", "f1"}}, "preview");
        EXPECT_EQ(answer.substr(0, std::string_view(c.result).size()), c.result);
    }
    preview()->set_url_value("https://example.test/dashboard/chat");
    EXPECT_EQ(h.call("close_file_preview", {}, "preview"), "error PREVIEW_ACCESS_DENIED");
    EXPECT_TRUE(preview());
    // The command's own check, on a caller with credentials in its page address.
    shell::Caller caller{preview(), "preview",
                         Url::parse("https://user@example.test/dashboard/preview-window").value()};
    EXPECT_EQ(authorize(h.program->app(), caller).error().message, "PREVIEW_ACCESS_DENIED");
    caller.page_url = Url::parse("https://example.test/dashboard/preview-window?id=1").value();
    EXPECT_TRUE(authorize(h.program->app(), caller));
    caller.label = "main";
    EXPECT_FALSE(authorize(h.program->app(), caller));
}

TEST_F(PreviewWindow, OpenerMustBeADashboardPageOrTheHubPage) {
    h.main()->set_url_value("https://example.test/auth/sign-in");
    EXPECT_EQ(open("f1"), "error HUB_ACCESS_DENIED");
    EXPECT_FALSE(preview());
    h.main()->set_url_value("https://example.test/dashboard");
    EXPECT_EQ(h.call("open_file_preview", {{"file", file_json("")}}), "error PREVIEW_INVALID_FILE");
    auto bad = file_json("f1");
    bad["base64"] = "aGk";
    EXPECT_EQ(h.call("open_file_preview", {{"file", bad}}), "error PREVIEW_INVALID_DATA");
    EXPECT_FALSE(preview());
}

TEST_F(PreviewWindow, CloseBringsTheOpenerForwardOrElseTheMainWindow) {
    auto hub = h.add_hub();
    ASSERT_EQ(open("f1", "hub"), "ok null");
    preview()->set_url_value("https://example.test/dashboard/preview-window?id=f1");
    h.shell.clear_log();
    EXPECT_EQ(h.call("close_file_preview", {}, "preview"), "ok null");
    EXPECT_FALSE(preview());
    EXPECT_EQ(h.shell.log(), (std::vector<std::string>{"destroy preview", "show hub", "focus hub"}));

    ASSERT_EQ(open("f2", "hub"), "ok null");
    ASSERT_TRUE(hub->destroy());
    preview()->set_url_value("https://example.test/dashboard/preview-window?id=f2");
    h.shell.clear_log();
    EXPECT_EQ(h.call("close_file_preview", {}, "preview"), "ok null");
    EXPECT_EQ(h.shell.log(), (std::vector<std::string>{"destroy preview", "show main", "focus main"}));
    EXPECT_EQ(h.call("read_file_preview", {{"id", "f2"}}, "main").substr(0, 5), "error");
}

TEST_F(PreviewWindow, ASecondFileReusesTheWindowKeepsItsSizeAndCentresItAgain) {
    ASSERT_EQ(open("f1"), "ok null");
    preview()->set_sizes({700, 500}, 20);
    h.shell.clear_log();
    ASSERT_EQ(open("f2", "main", "notes.txt"), "ok null");
    EXPECT_EQ(h.shell.log(),
              (std::vector<std::string>{"set_title preview notes.txt \u00B7 CorbelWick",
                                        "navigate preview https://example.test/dashboard/preview-window?id=f2",
                                        "show preview", "unminimize preview", "set_position preview 450,200",
                                        "focus preview"}));
    EXPECT_EQ(preview()->inner_size().value(), (platform::PhysicalSize{700, 500}));
    preview()->set_url_value("https://example.test/dashboard/preview-window?id=f2");
    EXPECT_EQ(h.call("read_file_preview", {{"id", "f1"}}, "preview"), "error PREVIEW_FILE_UNAVAILABLE");
}

TEST_F(PreviewWindow, ANewWindowOnAScaledSecondaryMonitorIsCentredWithinIt) {
    h.shell.set_monitors({hub_window::testing::monitor(0, 0, 1920, 1080),
                          hub_window::testing::monitor(-2880, -200, 2880, 1750, 2.0)},
                         0);
    auto main = h.main();
    main->set_monitor_index(1);
    main->set_outer_position_value({-2700, -100});
    main->set_sizes({2400, 1570}, 30);
    ASSERT_EQ(open("f1"), "ok null");
    auto const& config = preview()->spec().config;
    EXPECT_EQ(config.width, 1280);   // points: 2880 / 2 leaves room for all 1280
    EXPECT_EQ(config.height, 800);   // min(1750, 840 x 2) / 2 - 40
    // Its content is 1680 pixels less the main window's frame (the new window has none
    // yet), centred over the main window's 1600-pixel frame.
    EXPECT_EQ(preview()->outer_position().value(), (platform::PhysicalPosition{-2140, -125}));
}

TEST_F(PreviewWindow, FailuresAfterStoringEndThePreview) {
    struct Case {
        char const* name;
        void (*arrange)(hub_window::testing::WindowsHarness&);
        char const* result;
    } const cases[] = {
        {"no monitor at all", [](auto& h) { h.shell.set_monitors({}, std::nullopt); },
         "error No monitor is available for preview"},
        {"the build fails", [](auto& h) { h.shell.fail("create_window preview", "no display"); }, "error no display"},
        {"showing fails", [](auto& h) { h.shell.fail("show preview", "cannot show"); }, "error cannot show"},
        {"the monitor cannot be read", [](auto& h) { h.shell.fail("current_monitor main", "gone"); }, "error gone"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        hub_window::testing::WindowsHarness local;
        c.arrange(local);
        EXPECT_EQ(local.call("open_file_preview", {{"file", file_json("f1")}}), c.result);
        EXPECT_FALSE(local.shell.window("preview"));
        EXPECT_FALSE(local.program->state().find<PreviewState>()->find("f1"));
    }
}

TEST_F(PreviewWindow, ReuseWithTheMainMonitorUnknownFailsAndEndsThePreview) {
    ASSERT_EQ(open("f1"), "ok null");
    h.main()->set_monitor_index(std::nullopt);
    EXPECT_EQ(open("f2"), "error Main window monitor was not found");
    EXPECT_FALSE(preview());
    EXPECT_FALSE(h.program->state().find<PreviewState>()->find("f2"));
}

TEST_F(PreviewWindow, NavigationStaysOnThePreviewPageAndNewWindowsGoToTheBrowser) {
    ASSERT_EQ(open("f1"), "ok null");
    auto window = preview();
    struct Case {
        char const* url;
        NavigationDecision decision;
    } const cases[] = {
        {"https://example.test/dashboard/preview-window?id=other", NavigationDecision::allow},
        {"https://example.test/dashboard/chat", NavigationDecision::block},
        {"https://example.test/dashboard/preview-window/x", NavigationDecision::block},
        {"https://evil.test/dashboard/preview-window", NavigationDecision::block},
        {"https://u:p@example.test/dashboard/preview-window", NavigationDecision::block},
    };
    for (auto const& c : cases) EXPECT_EQ(window->simulate_navigation(c.url), c.decision) << c.url;
    EXPECT_FALSE(window->simulate_new_window("https://elsewhere.test/x"));
    EXPECT_FALSE(window->simulate_new_window("mailto:a@example.test"));
    EXPECT_EQ(h.shell.opened_urls(), (std::vector<std::string>{"https://elsewhere.test/x"}));
}

TEST_F(PreviewWindow, TheCloseButtonEndsThePreviewAndRefocusesTheOpener) {
    ASSERT_EQ(open("f1"), "ok null");
    h.shell.clear_log();
    EXPECT_FALSE(h.shell.simulate_close_request("preview"));
    EXPECT_FALSE(preview());
    EXPECT_FALSE(h.program->state().find<PreviewState>()->find("f1"));
    auto log = h.shell.log();
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"show main", "focus main"}));
}

}  // namespace
}  // namespace corbelwick::preview_window
