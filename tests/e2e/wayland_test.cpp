// The program under a Wayland session (a headless weston): the page and its bridge,
// links, the hub and the file preview, and Quit from the tray, with no GTK critical from
// what it sets up.

#include "desktop_session.hpp"
#include "page_driver.hpp"
#include "tray_host.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::kWait;
using test_support::wait_until;

TEST(Wayland, ThePageTheBridgeLinksTheHubThePreviewAndQuitWork) {
    TrayHost host;
    ASSERT_TRUE(host.serving()) << "another watcher holds the name";
    ChatPageOptions page;
    page.wayland = true;
    DesktopSession session(page);
    PageDriver driver(session, R"(native.listen('corbelwick:deep-link', e => report('deep_link', e.payload));)");
    auto program = session.launch({"corbelwick://first"});

    auto info = driver.call("desktop_info");
    ASSERT_TRUE(info.contains("ok")) << info.dump() << "\n" << program->standard_error();
    EXPECT_EQ(info["ok"]["platform"], "linux");
    ASSERT_TRUE(wait_until([&] { return !session.reports("deep_link").empty(); })) << program->standard_error();
    EXPECT_EQ(session.reports("deep_link"), std::vector<json>{"corbelwick://first"});

    // Placement the compositor does not allow (Wayland has no global positions) is no error.
    EXPECT_EQ(driver.call("hub_window_action", {{"action", "open"}}), (json{{"ok", nullptr}}))
        << program->standard_error();
    json file = {{"id", "f1"},           {"accountId", "acct"},        {"name", "notes.txt"},
                 {"description", "d"}, {"mimeType", "text/plain"}, {"base64", "aGk="}};
    EXPECT_EQ(driver.call("open_file_preview", {{"file", file}}), (json{{"ok", nullptr}})) << program->standard_error();

    auto item = host.item_of(program->pid());
    ASSERT_TRUE(item) << "the program registered no tray item; " << host.registrations() << "\n"
                      << program->standard_error();
    auto menu = host.menu(*item);
    ASSERT_TRUE(menu && !menu->empty());
    ASSERT_TRUE(host.click(*item, menu->back().id));
    EXPECT_EQ(program->wait_exit(kWait), 0) << program->standard_error();
    // The headless compositor has no input devices, which GTK and WebKit report as a
    // missing seat's keyboard; every other critical would come from the program's set-up.
    std::istringstream lines(program->standard_error());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("CRITICAL") == std::string::npos) continue;
        EXPECT_NE(line.find("gdk_seat_get_keyboard"), std::string::npos) << line;
    }
}

// Without a tray host the indicator would fall back to a status icon, which Wayland
// cannot show (GTK reports criticals from gtk_widget_get_scale_factor).
TEST(Wayland, WithoutATrayHostNoStatusIconIsMade) {
    ChatPageOptions page;
    page.wayland = true;
    DesktopSession session(page);
    auto program = session.launch();
    ASSERT_EQ(session.report("listening"), json(true)) << program->standard_error();
    program->stop();
    EXPECT_EQ(program->standard_error().find("gtk_widget_get_scale_factor"), std::string::npos)
        << program->standard_error();
}

}  // namespace
}  // namespace corbelwick::test
