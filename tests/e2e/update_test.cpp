// Updates of the real program: the test serves the release origin the build names (on
// its fixed port, signed with the key the build trusts), the page drives the update
// commands, the test confirms the program's dialog on the screen, and a small executable
// stands in for the new AppImage: it records its start and runs the program again.

#include "desktop_session.hpp"
#include "page_driver.hpp"
#include "x_screen.hpp"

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
constexpr char kDialogTitle[] = "Software update";

// The web application saves when the program asks it to, then says so.
constexpr char kSavingPage[] = R"js(
native.listen('corbelwick:update-save', event =>
  native.invoke('acknowledge_update_save', {operationId: event.payload.operationId})
    .then(v => report('saved', {ok: v === undefined ? null : v}), e => report('saved', {error: String(e)})));
)js";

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

std::filesystem::path preferences_file(DesktopSession const& session) {
    return session.home() / "config" / "tamarox.corbelwick" / "updater-preferences.json";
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

TEST(Update, APageInstallsASignedNewerReleaseAndTheProgramRestartsFromTheNewImage) {
    auto port = origin_port();
    if (!port || std::string(CORBELWICK_TEST_UPDATER_KEY).empty())
        GTEST_SKIP() << "the build's update origin is not a loopback one with a test key";
    auto secret = std::filesystem::path(CORBELWICK_TEST_UPDATER_KEY).replace_extension(".key");
    auto signer = updater::fixtures::TestSigner::from_secret_key_file(test_support::read_file(secret));
    ASSERT_TRUE(signer) << secret;
    TestServiceOptions options;
    options.ca = std::make_pair(test_support::read_file(CORBELWICK_TEST_CA_PEM), test_support::read_file(CORBELWICK_TEST_CA_KEY));
    options.port = *port;
    updater::fixtures::ReleaseServer release(options, *signer);
    ASSERT_EQ(release.origin(), CORBELWICK_UPDATE_ORIGIN);

    DesktopSession session;
    PageDriver driver(session, kSavingPage);
    auto image = session.home() / "app" / "CorbelWick.AppImage";
    auto starts = session.home() / "image-starts";
    spill(image, "#!/bin/sh\nexit 3\n", true);
    // The new image records its process and arguments, then runs the program, as an
    // AppImage runs what it carries.
    std::string const new_image = "#!/bin/sh\necho \"$$ $*\" >> '" + starts.string() + "'\nexec '" +
                                  CORBELWICK_PROGRAM + "' \"$@\"\n";
    release.publish(updater::policy::Channel::preview, release.manifest(kNewVersion, new_image));
    release.serve_package(kNewVersion, new_image);

    auto environment = session.environment();
    environment["APPIMAGE"] = image.string();
    environment["APPDIR"] = std::filesystem::path(CORBELWICK_PROGRAM).parent_path().string();
    ProgramRun program({CORBELWICK_PROGRAM}, environment, session.home(), "update");
    Stray restarted;

    // Check: the newer release is found and, as the preferences allow, downloaded.
    ASSERT_EQ(driver.call("check_for_updates"), json({{"ok", nullptr}})) << program.standard_error();
    json state;
    wait_until([&] {
        state = driver.call("get_update_state");
        auto status = state["ok"].value("status", "");
        return status == "ready" || status == "failed";
    });
    ASSERT_EQ(state["ok"]["status"], "ready") << state.dump();
    EXPECT_EQ(state["ok"]["version"], kNewVersion);

    // Install: the user confirms in the program's dialog, the page saves.
    ASSERT_EQ(driver.call("install_update", {{"candidateId", state["ok"]["candidateId"]}}), json({{"ok", nullptr}}));
    bool shown = false;
    EXPECT_TRUE(wait_until([&] {
        // Pressed until the dialog has gone: a key can arrive before the dialog takes keys.
        if (press_mnemonic(session.display(), kDialogTitle, 'o')) shown = true;
        else if (shown) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return false;
    })) << "no confirmation dialog was answered";
    EXPECT_EQ(session.report("saved"), json({{"ok", nullptr}})) << driver.call("get_update_state").dump();

    // The program replaced its image, started it and ended.
    EXPECT_EQ(program.wait_exit(kWait), 0) << program.standard_error();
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
        return after["ok"].value("currentVersion", "") == kRunningVersion && after["ok"]["status"] == "failed";
    })) << after.dump();
    EXPECT_EQ(after["ok"]["error"], std::string("UPDATE_NOT_APPLIED: expected ") + kNewVersion);
    EXPECT_EQ(after["ok"]["preferences"]["expectedVersion"], kNewVersion);
}

// An install took effect when the program runs the version it expected, or a newer one:
// the expectation is cleared, in the file too, and no error is shown.
TEST(Update, AnInstallThatTookEffectClearsTheExpectedVersion) {
    for (char const* expected : {kRunningVersion, "0.3.0-rc.7", "0.2.9"}) {
        SCOPED_TRACE(expected);
        DesktopSession session;
        PageDriver driver(session);
        json preferences = {{"schemaVersion", 1},      {"channel", "preview"},     {"autoCheck", false},
                            {"autoDownload", false},   {"snoozedCandidate", nullptr}, {"snoozedUntil", 0},
                            {"expectedVersion", expected}};
        spill(preferences_file(session), preferences.dump());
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
