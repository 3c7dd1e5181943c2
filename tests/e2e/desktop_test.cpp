#include "desktop_session.hpp"
#include "tray_host.hpp"
#include "x_screen.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace corbelwick::test {
namespace {

constexpr char kAclRefusal[] = "Command desktop_info not allowed by ACL";

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = session_.launch();
        ASSERT_TRUE(session_.report("loaded")) << program_->standard_error() << requests();
    }
    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << requests() << "\nprogram:\n" << program_->standard_error();
        if (program_) program_->stop();
    }

    // What reached the service, for a failure message.
    std::string requests() {
        std::string out = "\nrequests:";
        for (auto const& request : session_.service().requests())
            out += " " + request.method + " " + request.path + (request.body.empty() ? "" : " " + request.body);
        return out;
    }

    DesktopSession session_;
    std::unique_ptr<ProgramRun> program_;
};

TEST_F(Desktop, PageGlobalsAreFrozenAndCannotBeReplaced) {
    auto globals = session_.report("globals");
    ASSERT_TRUE(globals);
    auto const& ipc = (*globals)["ipc"];
    ASSERT_TRUE(ipc.is_object()) << globals->dump();
    EXPECT_EQ(ipc["type"], "object");
    EXPECT_EQ(ipc["writable"], false);
    EXPECT_EQ(ipc["configurable"], false);
    EXPECT_EQ(ipc["frozen"], true);
    EXPECT_EQ(ipc["replaced"], false);
    for (char const* name : {"native", "desktop"}) {
        auto const& global = (*globals)[name];
        if (global.is_null()) continue;  // the shell's bridge script is not in this build
        SCOPED_TRACE(name);
        EXPECT_EQ(global["writable"], false);
        EXPECT_EQ(global["configurable"], false);
        EXPECT_EQ(global["frozen"], true);
        EXPECT_EQ(global["replaced"], false);
    }
}

TEST_F(Desktop, TheTopFrameIsAnsweredAndEmbeddedFramesOfAnyOriginAreRefused) {
    auto top = session_.report("top_call");
    ASSERT_TRUE(top);
    EXPECT_TRUE((*top)["ok"].is_number_unsigned()) << top->dump();

    auto refused = nlohmann::json{{"ok", false}, {"value", kAclRefusal}};
    for (auto const& frame_name : {"frame " + session_.web_origin(), std::string("frame opaque")}) {
        SCOPED_TRACE(frame_name);
        auto frame = session_.report(frame_name);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(frame->is_string()) << frame->dump();
        EXPECT_EQ(nlohmann::json::parse(frame->get<std::string>()), refused);
    }
}

TEST_F(Desktop, DesktopInfoResolvesToTheObject) {
    auto globals = session_.report("globals");
    ASSERT_TRUE(globals);
    if ((*globals)["native"].is_null()) GTEST_SKIP() << "the shell's bridge script is not in this build";
    auto info = session_.report("desktop_info");
    ASSERT_TRUE(info);
    ASSERT_TRUE((*info)["ok"].is_object()) << info->dump();
    EXPECT_EQ((*info)["ok"]["platform"], "linux");
}

TEST_F(Desktop, TheWindowShowsThePage) {
    // The page's own colour fills most of the window once it is painted.
    auto const& display = session_.display();
    EXPECT_TRUE(test_support::wait_until([&] { return count_screen_pixels(display, kPageColour).value_or(0) > 200000; }))
        << "page pixels on screen: " << count_screen_pixels(display, kPageColour).value_or(0);
}

TEST_F(Desktop, ASecondLaunchHandsItsLinkToTheRunningProgramAndEnds) {
    ASSERT_EQ(session_.report("listening"), nlohmann::json(true));
    auto second = session_.launch({"corbelwick://open?x=1"});
    EXPECT_EQ(second->wait_exit(test_support::kWait), 0) << second->standard_error();
    auto link = session_.report("deep_link");
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, "corbelwick://open?x=1");
    EXPECT_TRUE(program_->running());
}

TEST_F(Desktop, ASecondLaunchBringsBackTheHiddenMainWindow) {
    // The page reports each change of its visibility; one may come before the close (a
    // page that ran before its window was mapped), so each step looks only at the reports
    // that came after the step before it.
    auto first_after = [&](std::size_t from, char const* state) -> std::optional<std::size_t> {
        auto states = session_.reports("visibility");
        for (auto at = from; at < states.size(); ++at)
            if (states[at] == state) return at;
        return std::nullopt;
    };
    // With a tray to come back from, the close button only hides the main window.
    TrayHost tray;
    ASSERT_TRUE(tray.serving()) << "another watcher holds the name";
    ASSERT_TRUE(tray.item_of(program_->pid())) << "the program never showed its tray icon; " << tray.registrations();
    auto before_close = session_.reports("visibility").size();
    // The window shows the page's title once the page has one.
    ASSERT_TRUE(test_support::wait_until(
        [&] { return request_window_close(session_.display(), "Chat") || request_window_close(session_.display(), "CorbelWick"); }));
    std::optional<std::size_t> hidden;
    test_support::wait_until([&] { return (hidden = first_after(before_close, "hidden")).has_value(); }, kReportWait);
    ASSERT_TRUE(hidden) << "the page never went hidden";
    EXPECT_TRUE(program_->running());

    auto second = session_.launch();
    EXPECT_EQ(second->wait_exit(test_support::kWait), 0) << second->standard_error();
    EXPECT_TRUE(test_support::wait_until([&] { return first_after(*hidden + 1, "visible").has_value(); }, kReportWait))
        << "the page never came back";
}

TEST(DesktopNavigation, ANavigationToAnotherOriginLeavesThePageWhereItIs) {
    ChatPageOptions page;
    page.leave_for_other_origin = true;
    DesktopSession session(page);
    auto program = session.launch();
    auto stayed = session.report("stayed");
    ASSERT_TRUE(stayed) << program->standard_error();
    EXPECT_EQ(*stayed, session.web_origin() + "/dashboard/chat");
    // The refusal is done once the browser has the page.
    ASSERT_TRUE(test_support::wait_until([&] { return !session.browser_urls().empty(); }));
    EXPECT_EQ(session.browser_urls(), std::vector<std::string>{session.other_origin() + "/elsewhere"});
    EXPECT_EQ(session.reports("loaded").size(), 1u);
    EXPECT_TRUE(session.reports("elsewhere").empty());
    for (auto const& request : session.service().requests()) EXPECT_NE(request.path, "/elsewhere");
}

TEST(DesktopStart, WithoutADisplayTheProgramSaysSoAndTouchesNothing) {
    DesktopSession session;
    auto environment = session.environment();
    environment.erase("DISPLAY");
    environment["WAYLAND_DISPLAY"] = "no-such-display";
    std::vector<std::string> arguments = {CORBELWICK_PROGRAM};
    ProgramRun run(arguments, environment, session.home(), "no-display");
    auto status = run.wait_exit(test_support::kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    auto error = run.standard_error();
    EXPECT_NE(error.find("no display could be opened"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_FALSE(std::filesystem::exists(session.home() / "data" / "tamarox.corbelwick")) << "data directory made";
}

}  // namespace
}  // namespace corbelwick::test
