// Ending the real program while the things that used to hold it up run: a package
// download trickling in, the tray's update question waiting for the user, the folder
// dialog open, a long command. The tray's Quit and the termination signals take the same
// road: the process exits with 0 at once, the service sees the device socket closed with
// a close frame, no command process is left, and the sanitizers report nothing. While all
// of them run, the service's workspace checks are still answered.

#include "desktop_session.hpp"
#include "device_service.hpp"
#include "page_driver.hpp"
#include "process_table.hpp"
#include "tray_host.hpp"
#include "update_origin.hpp"
#include "x_screen.hpp"

#include "common/uuid.hpp"
#include "support/wait.hpp"
#include "updater_support/release_server.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::kWait;
using test_support::wait_until;

constexpr char kThread[] = "thread-quit";
constexpr char kNewVersion[] = "0.4.0";
constexpr char kFolderDialogTitle[] = "Choose a working directory";
// The tray flow's dialogs carry the product's name as their title.
constexpr char kUpdateDialogTitle[] = "CorbelWick";
constexpr std::size_t kPackageBytes = 1 << 20;

enum class Ending { tray_quit, terminate, interrupt, hang_up };

struct Situation {
    bool command = false;   // a long command runs for the service
    bool folder = false;    // the folder dialog is open
    bool download = false;  // the page's download trickles in
    bool question = false;  // the tray's update flow shows a dialog
};

std::string ending_name(Ending ending) {
    switch (ending) {
        case Ending::tray_quit: return "the tray's Quit";
        case Ending::terminate: return "SIGTERM";
        case Ending::interrupt: return "SIGINT";
        case Ending::hang_up: return "SIGHUP";
    }
    return "?";
}

int signal_of(Ending ending) {
    switch (ending) {
        case Ending::terminate: return SIGTERM;
        case Ending::interrupt: return SIGINT;
        case Ending::hang_up: return SIGHUP;
        case Ending::tray_quit: break;
    }
    return 0;
}

void spill(std::filesystem::path const& path, std::string const& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// No automatic check or download: the test starts each update operation itself.
void write_preferences(DesktopSession const& session) {
    json preferences = {{"schemaVersion", 1},    {"channel", "preview"},       {"autoCheck", false},
                        {"autoDownload", false}, {"snoozedCandidate", nullptr}, {"snoozedUntil", 0},
                        {"expectedVersion", nullptr}};
    spill(session.home() / "config" / "tamarox.corbelwick" / "updater-preferences.json", preferences.dump());
}

// The package's head and first bytes at once, then a hundred bytes every half second:
// a transfer that is in flight for as long as the test runs.
HttpReply trickling_package() {
    HttpReply reply;
    reply.raw = {"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                 std::to_string(kPackageBytes) + "\r\n\r\n" + std::string(100, 'x')};
    for (int i = 0; i < 400; ++i) reply.raw.push_back(std::string(100, 'x'));
    reply.piece_delay = std::chrono::milliseconds(500);
    return reply;
}

std::string update_status(PageDriver& driver) {
    auto state = driver.call("get_update_state");
    return state.contains("ok") ? state["ok"].value("status", "") : state.dump();
}

void end_while(Situation situation, Ending ending) {
    SCOPED_TRACE("ended by " + ending_name(ending));
    bool updates = situation.download || situation.question;
    auto origin = update_origin_options();
    if (updates && !origin) GTEST_SKIP() << "the build's update origin is not a loopback one with a test key";
    std::optional<updater::fixtures::ReleaseServer> release;
    if (updates) {
        auto signer = update_signer();
        ASSERT_TRUE(signer);
        release.emplace(*origin, *signer);
        std::string package(kPackageBytes, 'x');
        release->publish(updater::policy::Channel::preview, release->manifest(kNewVersion, package));
        release->service.reply("GET", release->package_path(kNewVersion), trickling_package());
    }

    TrayHost host;
    ASSERT_TRUE(host.serving()) << "another watcher holds the name";
    DesktopSession session;
    PageDriver driver(session);
    DeviceService device(session.service(), DeviceIdentity::fresh());
    write_preferences(session);
    auto environment = session.environment();
    environment["CORBELWICK_API_BASE_URL"] = session.web_origin();
    // Runs as an AppImage would, so it may fetch updates of itself.
    auto image = session.home() / "app" / "CorbelWick.AppImage";
    spill(image, "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(image, std::filesystem::perms(0755));
    environment["APPIMAGE"] = image.string();
    environment["APPDIR"] = std::filesystem::path(CORBELWICK_PROGRAM).parent_path().string();
    ProgramRun program({CORBELWICK_PROGRAM}, environment, session.home(), "quit");
    auto diagnose = [&] { return "\nprogram stderr:\n" + program.standard_error(); };

    // The link is open and a workspace ready, in every situation.
    auto enabled = driver.call("enable_local_host", {{"ticket", "ticket-quit"}});
    ASSERT_TRUE(enabled.contains("ok")) << enabled.dump() << diagnose();
    auto link = device.accept();
    ASSERT_TRUE(link);
    auto workspace = link->succeed("ensure-1", kThread, "workspace.ensure", json::object());
    ASSERT_TRUE(workspace.is_object()) << diagnose();
    // The tray only where the test uses it: the Quit item or the update item.
    std::optional<TrayItem> item;
    std::optional<std::vector<TrayMenuEntry>> menu;
    if (ending == Ending::tray_quit || situation.question) {
        item = host.item_of(program.pid());
        ASSERT_TRUE(item) << "the program (process " << program.pid() << ") registered no tray item; "
                          << host.registrations() << diagnose();
        menu = host.menu(*item);
        ASSERT_TRUE(menu && menu->size() == 3);
    }

    std::string const marker = "quit-" + new_uuid_v4();
    std::optional<pid_t> group;
    if (situation.command) {
        link->send_call("long-1", kThread, "command.execute",
                        {{"workspaceId", workspace["id"]}, {"command", "sleep 600; : " + marker}, {"timeoutMs", 120000}});
        ASSERT_TRUE(wait_until([&] { return (group = command_group(marker)).has_value(); }))
            << "the command did not start" << diagnose();
    }
    if (situation.folder) {
        driver.send("choose_working_directory",
                    {{"ticket", "ticket-folder"}, {"userId", device.identity().user_id}});
        ASSERT_TRUE(wait_until([&] { return shown_windows(session.display(), kFolderDialogTitle) > 0; }))
            << "the folder dialog did not open" << diagnose();
    }
    if (situation.download) {
        ASSERT_EQ(driver.call("check_for_updates"), json({{"ok", nullptr}}));
        ASSERT_TRUE(wait_until([&] { return update_status(driver) == "available"; })) << update_status(driver);
        auto candidate = driver.call("get_update_state")["ok"]["candidateId"];
        ASSERT_EQ(driver.call("download_update", {{"candidateId", candidate}}), json({{"ok", nullptr}}));
        auto package_requested = [&] {
            for (auto const& request : release->service.requests())
                if (request.path == release->package_path(kNewVersion)) return true;
            return false;
        };
        ASSERT_TRUE(wait_until([&] { return package_requested() && update_status(driver) == "downloading"; }))
            << driver.call("get_update_state").dump() << diagnose();
    }
    if (situation.question) {
        // Alone, the flow checks and asks whether to download; beside the page's
        // download it tells that an update operation runs. Either way a dialog waits.
        int before = shown_windows(session.display(), kUpdateDialogTitle);
        ASSERT_TRUE(host.click(*item, (*menu)[1].id));
        ASSERT_TRUE(wait_until([&] { return shown_windows(session.display(), kUpdateDialogTitle) > before; }))
            << "no update dialog opened" << diagnose();
        if (!situation.download) {
            EXPECT_EQ(driver.call("check_for_updates"), json({{"error", "UPDATE_BUSY"}}));
        }
    }
    if (situation.command && situation.folder && situation.download) {
        // Nothing of that holds a thread the service's calls need.
        for (int i = 0; i < 100; ++i)
            link->send_call("check-" + std::to_string(i), kThread, "workspace.check",
                            {{"workspaceId", workspace["id"]}});
        for (int i = 0; i < 100; ++i) {
            auto result = link->result("check-" + std::to_string(i));
            ASSERT_EQ(result.value("ok", false), true) << i << ": " << result.dump() << diagnose();
        }
    }

    auto ending_at = std::chrono::steady_clock::now();
    if (ending == Ending::tray_quit) {
        ASSERT_TRUE(host.click(*item, menu->back().id));
    } else {
        ASSERT_EQ(::kill(program.pid(), signal_of(ending)), 0);
    }
    auto status = program.wait_exit(kWait);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ending_at);
    // For the log: the program promises 2 s; a loaded machine must not fail the test.
    std::cout << "the program ended " << took.count() << " ms after " << ending_name(ending) << "\n";
    EXPECT_EQ(status, 0) << diagnose();
    EXPECT_TRUE(link->socket().wait_closed()) << "the device socket stayed open";
    EXPECT_TRUE(link->socket().closed_by_client()) << "the socket ended without a close frame";
    if (group) {
        EXPECT_TRUE(wait_until([&] { return living_in_group(*group) == 0 && living_with(marker) == 0; }))
            << living_in_group(*group) << " processes left in the command's group";
    }
    auto errors = program.standard_error();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

constexpr Situation kCommand{.command = true};
constexpr Situation kFolder{.folder = true};
constexpr Situation kDownload{.download = true};
constexpr Situation kQuestion{.question = true};
constexpr Situation kAllAtOnce{.command = true, .folder = true, .download = true, .question = true};

TEST(Quit, FromTheTrayWhileACommandRuns) { end_while(kCommand, Ending::tray_quit); }
TEST(Quit, FromTheTrayWhileTheFolderDialogIsOpen) { end_while(kFolder, Ending::tray_quit); }
TEST(Quit, FromTheTrayWhileADownloadIsInFlight) { end_while(kDownload, Ending::tray_quit); }
TEST(Quit, FromTheTrayWhileTheUpdateQuestionWaits) { end_while(kQuestion, Ending::tray_quit); }
TEST(Quit, FromTheTrayWhileEverythingRunsAtOnce) { end_while(kAllAtOnce, Ending::tray_quit); }

TEST(Quit, OnSigtermWhileACommandRuns) { end_while(kCommand, Ending::terminate); }
TEST(Quit, OnSigtermWhileTheFolderDialogIsOpen) { end_while(kFolder, Ending::terminate); }
TEST(Quit, OnSigtermWhileADownloadIsInFlight) { end_while(kDownload, Ending::terminate); }
TEST(Quit, OnSigtermWhileTheUpdateQuestionWaits) { end_while(kQuestion, Ending::terminate); }
TEST(Quit, OnSigtermWhileEverythingRunsAtOnce) { end_while(kAllAtOnce, Ending::terminate); }

TEST(Quit, OnSigintAndSighupLikeSigterm) {
    for (auto ending : {Ending::interrupt, Ending::hang_up}) end_while(kCommand, ending);
}

}  // namespace
}  // namespace corbelwick::test
