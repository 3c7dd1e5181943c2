// Updates of the real program: the test serves the release origin the build names (on
// its fixed port, signed with the key the build trusts), the page drives the update
// commands, the test confirms the program's dialog on the screen, and a small executable
// stands in for the new AppImage: it records its start and runs the program again.

#include "desktop_session.hpp"
#include "device_service.hpp"
#include "page_driver.hpp"
#include "process_table.hpp"
#include "update_steps.hpp"
#include "x_screen.hpp"

#include "common/uuid.hpp"

#include "support/read_file.hpp"
#include "support/wait.hpp"
#include "updater_support/release_server.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::kWait;
using test_support::wait_until;

constexpr char kRunningVersion[] = "0.3.0-rc.8";
constexpr char kNewVersion[] = "0.4.0";
constexpr char kNotSelfUpdating[] =
    "UPDATE_UNSUPPORTED: this program does not run from an AppImage, so it cannot replace itself; install the new "
    "version the way this copy was installed";

void spill(std::filesystem::path const& path, std::string const& bytes, bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if (executable) std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// The port of the build's update origin, when it is a loopback one ("https://127.0.0.1:N").
std::optional<std::uint16_t> origin_port() {
    std::string origin = CORBELWICK_UPDATE_ORIGIN;
    std::string const prefix = "https://127.0.0.1:";
    if (!origin.starts_with(prefix)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(origin.substr(prefix.size())));
}


// A program this test did not start itself (the restarted one): ended at the end.
struct Stray {
    pid_t pid = 0;
    ~Stray() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        if (!wait_until([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10))) ::kill(pid, SIGKILL);
    }
};

// The release origin the build names, on its port, signing with the key the build
// trusts; null when the build's origin is not a loopback one with a test key.
std::unique_ptr<updater::fixtures::ReleaseServer> release_origin() {
    auto port = origin_port();
    if (!port || std::string(CORBELWICK_TEST_UPDATER_KEY).empty()) return nullptr;
    auto secret = std::filesystem::path(CORBELWICK_TEST_UPDATER_KEY).replace_extension(".key");
    auto signer = updater::fixtures::TestSigner::from_secret_key_file(test_support::read_file(secret));
    if (!signer) {
        ADD_FAILURE() << "no signer from " << secret;
        return nullptr;
    }
    TestServiceOptions options;
    options.ca = std::make_pair(test_support::read_file(CORBELWICK_TEST_CA_PEM), test_support::read_file(CORBELWICK_TEST_CA_KEY));
    options.port = *port;
    auto release = std::make_unique<updater::fixtures::ReleaseServer>(options, std::move(*signer));
    EXPECT_EQ(release->origin(), CORBELWICK_UPDATE_ORIGIN);
    return release;
}

TEST(Update, APageInstallsASignedNewerReleaseAndTheProgramRestartsFromTheNewImage) {
    auto origin = release_origin();
    if (!origin) GTEST_SKIP() << "the build's update origin is not a loopback one with a test key";
    auto& release = *origin;

    DesktopSession session;
    PageDriver driver(session, kSavingPage);
    DeviceService device(session.service(), DeviceIdentity::fresh());
    auto image = session.home() / "app" / "CorbelWick.AppImage";
    auto starts = session.home() / "image-starts";
    spill(image, "#!/bin/sh\nexit 3\n", true);
    // The new image records its process and arguments, then runs the program, as an
    // AppImage runs what it carries.
    std::string const new_image = "#!/bin/sh\necho \"$$ $*\" >> '" + starts.string() + "'\nexec '" +
                                  CORBELWICK_PROGRAM + "' \"$@\"\n";
    release.publish(updater::policy::Channel::preview, release.manifest(kNewVersion, new_image));
    release.serve_package(kNewVersion, new_image);

    write_preferences(session, true);
    auto environment = session.environment();
    environment["APPIMAGE"] = image.string();
    environment["APPDIR"] = std::filesystem::path(CORBELWICK_PROGRAM).parent_path().string();
    environment["CORBELWICK_API_BASE_URL"] = session.web_origin();
    ProgramRun program({CORBELWICK_PROGRAM}, environment, session.home(), "update");
    Stray restarted;

    // The local host is connected to the service: the restart must close its socket the
    // way Quit does.
    auto enabled = driver.call("enable_local_host", {{"ticket", "ticket-update"}});
    ASSERT_TRUE(enabled.contains("ok")) << enabled.dump() << program.standard_error();
    auto link = device.accept();
    ASSERT_TRUE(link);

    // Check: the newer release is found and, as the preferences allow, downloaded.
    ASSERT_EQ(driver.call("check_for_updates"), json({{"ok", nullptr}})) << program.standard_error();
    auto state = wait_for_download(driver);
    ASSERT_EQ(state["ok"]["status"], "ready") << state.dump();
    EXPECT_EQ(state["ok"]["version"], kNewVersion);

    // Install: the user confirms in the program's dialog, the page saves.
    ASSERT_EQ(driver.call("install_update", {{"candidateId", state["ok"]["candidateId"]}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(confirm_install(session)) << "no confirmation dialog was answered";
    EXPECT_EQ(session.report("saved"), json({{"ok", nullptr}})) << driver.call("get_update_state").dump();

    // The program replaced its image, ended by the Quit road (the device socket closed
    // with a close frame) and started the new image, which holds nothing of the old one's.
    EXPECT_EQ(program.wait_exit(kWait), 0) << program.standard_error();
    driver.program_ended();
    EXPECT_TRUE(link->socket().wait_closed());
    EXPECT_TRUE(link->socket().closed_by_client()) << "the device socket was dropped, not closed";
    ASSERT_TRUE(wait_until([&] { return !test_support::read_file(starts).empty(); })) << program.standard_error();
    EXPECT_EQ(test_support::read_file(image), new_image);
    std::istringstream record(test_support::read_file(starts));
    std::string arguments;
    record >> restarted.pid;
    std::getline(record, arguments);
    EXPECT_GT(restarted.pid, 0);
    EXPECT_EQ(arguments, " ") << "the new image got arguments of its own";
    auto stored = json::parse(test_support::read_file(preferences_file(session)), nullptr, false);
    EXPECT_EQ(stored.value("expectedVersion", json()), kNewVersion) << stored.dump();

    // The image ran this build again, which is older than the version the install
    // expected: the restarted program says the update was not applied.
    json after;
    EXPECT_TRUE(wait_until([&] {
        after = driver.call("get_update_state");
        return answered(after) && after["ok"].value("currentVersion", "") == kRunningVersion &&
               after["ok"]["status"] == "failed";
    })) << after.dump();
    EXPECT_EQ(after["ok"]["error"], std::string("UPDATE_NOT_APPLIED: expected ") + kNewVersion);
    EXPECT_EQ(after["ok"]["preferences"]["expectedVersion"], kNewVersion);
}

// A copy not started from an AppImage (built from source, or installed from a package of
// the system) hears of the newer version, but download and install refuse at once with
// one text: no package is fetched, no question is asked, the local host keeps its running
// command and takes new work, and no expected version is stored for a later start.
TEST(Update, ACopyNotStartedFromAnAppImageReportsTheVersionButCannotTakeIt) {
    auto origin = release_origin();
    if (!origin) GTEST_SKIP() << "the build's update origin is not a loopback one with a test key";
    auto& release = *origin;
    release.publish(updater::policy::Channel::preview, release.manifest(kNewVersion, "package"));
    release.serve_package(kNewVersion, "package");
    auto package_requests = [&] {
        std::size_t count = 0;
        for (auto const& request : release.service.requests())
            if (request.path == release.package_path(kNewVersion)) ++count;
        return count;
    };

    DesktopSession session;
    PageDriver driver(session);
    DeviceService device(session.service(), DeviceIdentity::fresh());
    write_preferences(session, true);
    auto environment = session.environment();
    environment["CORBELWICK_API_BASE_URL"] = session.web_origin();
    ASSERT_EQ(environment.count("APPIMAGE"), 0u);
    auto program = std::make_unique<ProgramRun>(std::vector<std::string>{CORBELWICK_PROGRAM}, environment,
                                                session.home(), "not-an-appimage");

    // A command runs in the local host all along.
    auto enabled = driver.call("enable_local_host", {{"ticket", "ticket-update"}});
    ASSERT_TRUE(enabled.contains("ok")) << enabled.dump() << program->standard_error();
    auto link = device.accept();
    ASSERT_TRUE(link);
    ASSERT_TRUE(wait_until([&] { return driver.call("local_host_status")["ok"].value("connected", false); }));
    constexpr char kThread[] = "thread-update";
    auto workspace = link->succeed("ensure-1", kThread, "workspace.ensure", json::object());
    ASSERT_TRUE(workspace.is_object());
    std::string const marker = "update-" + new_uuid_v4();
    link->send_call("long-1", kThread, "command.execute",
                    {{"workspaceId", workspace["id"]}, {"command", "sleep 600; : " + marker}, {"timeoutMs", 120000}});
    EXPECT_EQ(link->accepted("long-1"), json({{"id", "long-1"}, {"type", "accepted"}}));
    ASSERT_TRUE(wait_until([&] { return command_group(marker).has_value(); })) << "the command did not start";

    // The check reports the newer version; automatic downloads are allowed, yet none starts.
    ASSERT_EQ(driver.call("check_for_updates"), json({{"ok", nullptr}}));
    json state;
    ASSERT_TRUE(wait_until([&] {
        state = driver.call("get_update_state")["ok"];
        return state.value("status", "") == "available" || state.value("status", "") == "failed";
    })) << state.dump();
    ASSERT_EQ(state["status"], "available") << state.dump();
    EXPECT_EQ(state["version"], kNewVersion);
    EXPECT_EQ(state["preferences"]["autoDownload"], true);

    for (char const* command : {"download_update", "install_update"}) {
        SCOPED_TRACE(command);
        auto before = state["revision"].get<std::uint64_t>();
        ASSERT_EQ(driver.call(command, {{"candidateId", state["candidateId"]}}), json({{"ok", nullptr}}));
        ASSERT_TRUE(wait_until([&] {
            state = driver.call("get_update_state")["ok"];
            return state.value("revision", std::uint64_t{0}) > before && state.value("status", "") == "failed";
        })) << state.dump();
        // The failure was the only change: no step (a drain, a question) came before it.
        EXPECT_EQ(state["revision"], before + 1);
        EXPECT_EQ(state["error"], kNotSelfUpdating);
        EXPECT_EQ(state["version"], kNewVersion);
        EXPECT_EQ(state["operationId"], nullptr);
    }
    EXPECT_EQ(package_requests(), 0u);
    EXPECT_GT(living_with(marker), 0) << "the running command was ended";
    auto stored = json::parse(test_support::read_file(preferences_file(session)), nullptr, false);
    EXPECT_TRUE(stored.contains("expectedVersion") && stored["expectedVersion"].is_null()) << stored.dump();

    // The next start has nothing to report.
    program->stop();
    driver.program_ended();
    program = std::make_unique<ProgramRun>(std::vector<std::string>{CORBELWICK_PROGRAM}, environment, session.home(),
                                           "not-an-appimage-again");
    auto next = driver.call("get_update_state");
    ASSERT_TRUE(next.contains("ok")) << next.dump() << program->standard_error();
    EXPECT_EQ(next["ok"]["status"], "idle");
    EXPECT_EQ(next["ok"]["error"], nullptr);
}

// An install took effect when the program runs the version it expected, or a newer one:
// the expectation is cleared, in the file too, and no error is shown.
TEST(Update, AnInstallThatTookEffectClearsTheExpectedVersion) {
    for (char const* expected : {kRunningVersion, "0.3.0-rc.7", "0.2.9"}) {
        SCOPED_TRACE(expected);
        DesktopSession session;
        PageDriver driver(session);
        write_preferences(session, false, expected);
        ProgramRun program({CORBELWICK_PROGRAM}, session.environment(), session.home(), "took-effect");
        auto state = driver.call("get_update_state");
        ASSERT_TRUE(state.contains("ok")) << state.dump() << program.standard_error();
        EXPECT_EQ(state["ok"]["status"], "idle");
        EXPECT_EQ(state["ok"]["error"], nullptr);
        EXPECT_EQ(state["ok"]["preferences"]["expectedVersion"], nullptr);
        auto stored = json::parse(test_support::read_file(preferences_file(session)), nullptr, false);
        EXPECT_TRUE(stored.contains("expectedVersion") && stored["expectedVersion"].is_null()) << stored.dump();
    }
}

}  // namespace
}  // namespace corbelwick::test
