// A main window that cannot reach the service (its name does not resolve yet, its port
// refuses) shows the program's own page, and loads the chat page by itself once the
// service answers; the page's button loads it too.

#include "desktop_session.hpp"
#include "port_forward.hpp"
#include "x_screen.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace corbelwick::test {
namespace {

using test_support::wait_until;

// The program's page: its background, and its button's.
constexpr std::uint32_t kUnreachablePageColour = 0xEEF2F8;
constexpr std::uint32_t kRetryButtonColour = 0x2F5FD0;

// Whether the screen shows the program's page, filling most of the window. Only an X
// display can be read; under Wayland the answer is true without a look.
bool shows_the_programs_page(ScreenReader* screen) {
    if (!screen) return true;
    return wait_until([&] { return screen->count_pixels(kUnreachablePageColour).value_or(0) > 200000; },
                      kReportWait);
}

// A look at the session's X display, opened before the program starts; none under Wayland.
std::unique_ptr<ScreenReader> screen_of(DesktopSession& session, bool wayland) {
    return wayland ? nullptr : std::make_unique<ScreenReader>(session.display());
}

std::string requests(DesktopSession& session) {
    std::string out = "\nrequests:";
    for (auto const& request : session.service().requests()) {
        out += "\n  " + request.method + " " + request.target;
        for (auto const& [name, value] : request.headers)
            if (name.rfind("sec-fetch-", 0) == 0 || name == "referer") out += " " + name + "=" + value;
    }
    return out;
}

class Unreachable : public ::testing::TestWithParam<bool> {
protected:
    bool wayland() const { return GetParam(); }
};

TEST_P(Unreachable, APortThatRefusesShowsTheProgramsPageUntilTheServiceAnswers) {
    PortForward port;
    ChatPageOptions page;
    page.wayland = wayland();
    page.web_port = port.port();
    DesktopSession session(page);
    auto screen = screen_of(session, wayland());
    auto program = session.launch();

    EXPECT_TRUE(shows_the_programs_page(screen.get())) << program->standard_error();
    EXPECT_TRUE(session.reports("loaded").empty());
    port.open(session.service().port());
    auto loaded = session.report("loaded");
    ASSERT_TRUE(loaded) << program->standard_error() << requests(session);
    EXPECT_EQ(*loaded, session.web_origin() + "/dashboard/chat");
    EXPECT_EQ(session.browser_urls(), std::vector<std::string>{});
    // The chat page it loaded is the service's, with its bridge.
    auto info = session.report("desktop_info");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["ok"]["platform"], "linux") << info->dump();
}

TEST_P(Unreachable, ANameThatDoesNotResolveYetShowsTheProgramsPageUntilItDoes) {
    if (::geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root for an /etc/hosts of the program's own (a private mount namespace)";
    constexpr char kName[] = "app.corbelwick-e2e.test";
    ChatPageOptions page;
    page.wayland = wayland();
    page.web_host = kName;
    page.certificate_names = {kName};
    DesktopSession session(page);
    auto hosts = session.home() / "hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n";
    auto screen = screen_of(session, wayland());
    auto program = session.launch_with_hosts(hosts);

    EXPECT_TRUE(shows_the_programs_page(screen.get())) << program->standard_error();
    // In place: the program's mount shows this file, not a new one under its name.
    std::ofstream(hosts, std::ios::app) << "127.0.0.1 " << kName << "\n";
    auto loaded = session.report("loaded");
    ASSERT_TRUE(loaded) << program->standard_error() << requests(session);
    EXPECT_EQ(*loaded, session.web_origin() + "/dashboard/chat");
}

INSTANTIATE_TEST_SUITE_P(, Unreachable, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Wayland" : "X11"; });

// A person at the window presses the page's button once the service is back. The
// program's own try that reached the service first is held unanswered, and no try of the
// program stops a load under way, so only the button's navigation can bring the chat
// page. X11: the test clicks as a person would.
TEST(UnreachableX11, ThePagesButtonLoadsTheChatPage) {
    PortForward port;
    ChatPageOptions page;
    page.web_port = port.port();
    DesktopSession session(page);
    auto held = std::make_shared<ReplyHold>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    session.service().route("GET", "/dashboard/chat", [&session, held, first](CapturedRequest const&) {
        HttpReply reply;
        reply.content_type = "text/html; charset=utf-8";
        reply.body = session.chat_page();
        if (first->exchange(false)) reply.hold = held;
        return reply;
    });
    ScreenReader screen(session.display());
    auto program = session.launch();
    ASSERT_TRUE(shows_the_programs_page(&screen)) << program->standard_error();
    port.open(session.service().port());
    ASSERT_TRUE(wait_until([&] { return session.requested("/dashboard/chat"); }, kReportWait))
        << program->standard_error();

    std::optional<std::pair<int, int>> button;
    ASSERT_TRUE(wait_until([&] { return (button = screen.find_colour(kRetryButtonColour)).has_value(); }));
    ASSERT_TRUE(screen.click(button->first, button->second));
    auto loaded = session.report("loaded");
    ASSERT_TRUE(loaded) << program->standard_error() << requests(session);
    EXPECT_EQ(*loaded, session.web_origin() + "/dashboard/chat");
    held->release();
}

}  // namespace
}  // namespace corbelwick::test
