// The tray as a desktop panel uses it: the test plays the StatusNotifier watcher and
// host, finds the real program's item, reads its menu and chooses Quit.

#include "desktop_session.hpp"
#include "device_service.hpp"
#include "page_driver.hpp"
#include "process_table.hpp"
#include "tray_host.hpp"
#include "x_screen.hpp"
#include "xembed_tray.hpp"

#include "common/uuid.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::kWait;
using test_support::wait_until;

constexpr char kThread[] = "thread-tray";

std::string labels(std::vector<TrayMenuEntry> const& entries) {
    std::string out;
    for (auto const& entry : entries) out += "[" + std::to_string(entry.id) + " " + entry.label + "]";
    return out;
}

TEST(Tray, QuitFromTheTrayMenuEndsRunningCommandsAndExitsWithZero) {
    TrayHost host;
    ASSERT_TRUE(host.serving()) << "another watcher holds the name";
    DesktopSession session;
    PageDriver driver(session);
    DeviceService device(session.service(), DeviceIdentity::fresh());
    auto environment = session.environment();
    environment["CORBELWICK_API_BASE_URL"] = session.web_origin();
    ProgramRun program({CORBELWICK_PROGRAM}, environment, session.home(), "tray");

    // A command runs on the service's behalf when the user quits.
    auto enabled = driver.call("enable_local_host", {{"ticket", "ticket-tray"}});
    ASSERT_TRUE(enabled.contains("ok")) << enabled.dump() << "\n" << program.standard_error();
    auto link = device.accept();
    ASSERT_TRUE(link);
    auto workspace = link->succeed("ensure-1", kThread, "workspace.ensure", json::object());
    ASSERT_TRUE(workspace.is_object());
    std::string const marker = "tray-" + new_uuid_v4();
    link->send_call("long-1", kThread, "command.execute",
                    {{"workspaceId", workspace["id"]}, {"command", "sleep 600; : " + marker}, {"timeoutMs", 120000}});
    std::optional<pid_t> group;
    ASSERT_TRUE(wait_until([&] { return (group = command_group(marker)).has_value(); })) << "the command did not start";
    ASSERT_NE(*group, ::getpgrp());

    auto item = host.item_of(program.pid());
    ASSERT_TRUE(item) << "the program registered no tray item; " << host.registrations() << "\n"
                      << program.standard_error();
    auto menu = host.menu(*item);
    ASSERT_TRUE(menu);
    std::vector<std::string> shown;
    for (auto const& entry : *menu) shown.push_back(entry.label);
    ASSERT_EQ(shown, (std::vector<std::string>{"Open CorbelWick", "Check for Updates\xE2\x80\xA6", "Quit CorbelWick"}))
        << labels(*menu);
    ASSERT_TRUE(host.click(*item, menu->back().id));

    EXPECT_EQ(program.wait_exit(kWait), 0) << program.standard_error();
    EXPECT_TRUE(link->socket().wait_closed()) << "the device socket stayed open";
    EXPECT_TRUE(wait_until([&] { return living_in_group(*group) == 0 && living_with(marker) == 0; }))
        << living_in_group(*group) << " processes left in the command's group";
}

// Where the desktop shows no tray (GNOME without its extension), a hidden window could
// never come back, so closing the main window ends the program.
TEST(TrayAbsent, ClosingTheMainWindowEndsTheProgram) {
    DesktopSession session;
    auto program = session.launch();
    ASSERT_TRUE(session.report("loaded")) << program->standard_error();
    ASSERT_TRUE(wait_until([&] {
        return request_window_close(session.display(), "Chat") || request_window_close(session.display(), "CorbelWick");
    }));
    EXPECT_EQ(program->wait_exit(kWait), 0) << program->standard_error();
}

// The page's visibility reports after the first `from` of them: the index of the first
// that says `state`, once one came (nullopt after the wait).
std::optional<std::size_t> visibility_after(DesktopSession& session, std::size_t from, char const* state) {
    std::optional<std::size_t> found;
    wait_until(
        [&] {
            auto states = session.reports("visibility");
            for (auto at = from; at < states.size() && !found; ++at)
                if (states[at] == state) found = at;
            return found.has_value();
        },
        kReportWait);
    return found;
}

// The window manager's close button on the main window (titled by its page once it has one).
bool close_main_window(DesktopSession& session) {
    return wait_until([&] {
        return request_window_close(session.display(), "Chat") || request_window_close(session.display(), "CorbelWick");
    });
}

// Closing the main window hides it, the program running on: a second launch brings the
// page back.
void expect_closing_hides(DesktopSession& session, ProgramRun& program) {
    auto before = session.reports("visibility").size();
    ASSERT_TRUE(close_main_window(session));
    auto hidden = visibility_after(session, before, "hidden");
    ASSERT_TRUE(hidden) << "the page never went hidden\n" << program.standard_error();
    auto second = session.launch();
    EXPECT_EQ(second->wait_exit(kWait), 0) << second->standard_error();
    EXPECT_TRUE(visibility_after(session, *hidden + 1, "visible")) << "the page never came back\n"
                                                                  << program.standard_error();
}

// Panels that predate StatusNotifier (under X11) run an XEmbed tray and no watcher: the
// indicator's fallback icon docks there, with the tray's menu, so it counts as a tray.
TEST(TrayXEmbed, WhereOnlyAnXEmbedTrayShowsTheIconClosingTheMainWindowHidesIt) {
    DesktopSession session;
    XEmbedTray xembed(session.display());
    ASSERT_TRUE(xembed.serving()) << "another program holds the display's tray";
    auto program = session.launch();
    ASSERT_TRUE(session.report("loaded")) << program->standard_error();
    ASSERT_TRUE(xembed.docked()) << "the program's icon never docked\n" << program->standard_error();
    expect_closing_hides(session, *program);
}

// A panel that hangs (its watcher takes calls and never answers) changes nothing of what
// the program had heard: the tray showed, so closing the main window still hides it.
TEST(TrayStalled, AWatcherThatStopsAnsweringStillLetsTheCloseHideTheWindow) {
    TrayHost host;
    ASSERT_TRUE(host.serving()) << "another watcher holds the name";
    DesktopSession session;
    auto program = session.launch();
    ASSERT_TRUE(session.report("loaded")) << program->standard_error();
    ASSERT_TRUE(host.item_of(program->pid())) << "no tray item; " << host.registrations();
    ASSERT_TRUE(host.answered_hosts_question_of(program->pid()))
        << "the program never asked whether a panel shows tray icons";
    host.stall();
    expect_closing_hides(session, *program);
}

// A panel that ends (its watcher leaves the bus) takes the tray with it: the main window
// hidden behind it comes back, and closing it then ends the program.
TEST(TrayGone, WhenTheWatcherLeavesTheHiddenMainWindowComesBack) {
    std::optional<TrayHost> host(std::in_place);
    ASSERT_TRUE(host->serving()) << "another watcher holds the name";
    DesktopSession session;
    auto program = session.launch();
    ASSERT_TRUE(session.report("loaded")) << program->standard_error();
    ASSERT_TRUE(host->item_of(program->pid())) << "no tray item; " << host->registrations();
    auto before = session.reports("visibility").size();
    ASSERT_TRUE(close_main_window(session));
    auto hidden = visibility_after(session, before, "hidden");
    ASSERT_TRUE(hidden) << "the page never went hidden\n" << program->standard_error();

    host.reset();
    EXPECT_TRUE(visibility_after(session, *hidden + 1, "visible")) << "the page never came back\n"
                                                                  << program->standard_error();
    ASSERT_TRUE(close_main_window(session));
    EXPECT_EQ(program->wait_exit(kWait), 0) << program->standard_error();
}

}  // namespace
}  // namespace corbelwick::test
