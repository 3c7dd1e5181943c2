#include "shell/updates/update_plug.hpp"

#include "shell/program_harness.hpp"
#include "shell/shell_harness.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "updater/service/service.hpp"

#include <gtest/gtest.h>

namespace corbelwick::shell {
namespace {

using testing::answer_text;
using testing::ShellHarness;

struct UpdatePlugTest : ::testing::Test {
    ShellHarness h;
    test_support::TempDir dir{"cw-update-plug"};
    ShellExtensions extensions;
    // The update threads' and timers' tasks, kept unrun: the background check and the tray
    // flow would reach for the network.
    std::vector<std::function<void()>> spawned;
    std::vector<std::chrono::nanoseconds> planned;

    void SetUp() override {
        h.add_runtime_capabilities();
        h.shell.set_config_dir(dir.path());
        register_update_commands(h.dispatcher);
        UpdatePlugOptions options;
        options.tasks = [this](App const&) {
            UpdateTasks tasks;
            tasks.spawn = [this](std::function<void()> task) -> Result<void> {
                spawned.push_back(std::move(task));
                return {};
            };
            tasks.after = [this](std::chrono::nanoseconds delay, std::function<void()>) { planned.push_back(delay); };
            return tasks;
        };
        plug_updates(extensions, std::move(options));
        updates = extensions.make_updates(app());
    }
    App app() { return App{h.shell.desktop(), h.state, h.context, h.environment, h.runtime}; }
    Result<void> start() { return updates->start(); }
    std::unique_ptr<UpdateService> updates;
};

TEST_F(UpdatePlugTest, SetupRegistersTheServiceAndPlansTheBackgroundCheck) {
    h.shell.set_config_dir(std::nullopt);
    auto unknown = start();
    ASSERT_FALSE(unknown);
    EXPECT_FALSE(h.state.contains<updater::service::Service>());

    h.shell.set_config_dir(dir.path());
    ASSERT_TRUE(start());
    EXPECT_TRUE(h.state.contains<updater::service::Service>());
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_GE(planned[0], std::chrono::nanoseconds(std::chrono::seconds(30)));
    EXPECT_TRUE(spawned.empty()) << "no thread waits for the first check";
    EXPECT_TRUE(std::filesystem::exists(dir / "updater-preferences.json"));
    auto state = h.state.find<updater::service::Service>()->snapshot();
    EXPECT_EQ(state.status, "idle");
    EXPECT_EQ(state.current_version, h.context.package.version.to_string());
}

// Run from an AppImage, the start removes the file an install cut short left beside the
// image; what the service noted of that install (the version it expected) stays, and
// tells the page the update did not take effect.
TEST_F(UpdatePlugTest, TheStartRemovesWhatAnInstallCutShortLeftBesideTheImage) {
    test_support::TempDir apps{"cw-update-plug-apps"};
    apps.write("CorbelWick.AppImage", "#!/bin/sh\n");
    auto stale = std::string(".corbelwick-update-") + "5b0e6f7a-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
    apps.write(stale, "half a new image");
    auto running = std::filesystem::canonical("/proc/self/exe");
    auto environment = fixed_environment({{std::string(kWebBaseVariable), "https://example.test"},
                                          {"APPIMAGE", (apps / "CorbelWick.AppImage").string()},
                                          {"APPDIR", running.parent_path().string()}});
    test_support::write_all(dir / "updater-preferences.json",
                            R"({"schemaVersion":1,"channel":"preview","autoCheck":false,"autoDownload":false,)"
                            R"("snoozedCandidate":null,"snoozedUntil":0,"expectedVersion":"99.0.0"})");

    auto updates = extensions.make_updates(App{h.shell.desktop(), h.state, h.context, environment, h.runtime});
    EXPECT_TRUE(std::filesystem::exists(apps / stale)) << "building the service removes nothing";
    ASSERT_TRUE(updates->start());
    EXPECT_FALSE(std::filesystem::exists(apps / stale));
    EXPECT_TRUE(std::filesystem::exists(apps / "CorbelWick.AppImage"));
    auto state = h.state.find<updater::service::Service>()->snapshot();
    ASSERT_TRUE(state.preferences);
    EXPECT_EQ(state.preferences->expected_version, "99.0.0");
    EXPECT_EQ(state.error, Error::coded("UPDATE_NOT_APPLIED", "expected 99.0.0"));
}

TEST_F(UpdatePlugTest, TheProgramsSeamsStartTheServiceTheTrayFlowAndTheEnd) {
    extensions.update_menu(app());  // no service yet: nothing starts
    EXPECT_TRUE(spawned.empty());
    extensions.stop_updates(app());  // nor anything to stop
    ASSERT_TRUE(start());
    auto service = h.state.find<updater::service::Service>();
    ASSERT_TRUE(service);
    extensions.update_menu(app());
    EXPECT_EQ(spawned.size(), 1u);  // the tray flow, left unrun: it would reach for the network
    EXPECT_FALSE(service->stopped());
    extensions.stop_updates(app());
    EXPECT_TRUE(service->stopped());
}

TEST_F(UpdatePlugTest, CommandsAnswerTheDashboardOnly) {
    ASSERT_TRUE(start());
    h.open_window("main", "https://example.test/dashboard/chat");
    auto state = h.call("main", "get_update_state");
    ASSERT_TRUE(state->answered());
    ASSERT_TRUE(state->answer().ok) << answer_text(*state);
    EXPECT_EQ(state->answer().value["protocolVersion"], 1);
    std::vector<std::string> keys;
    auto const answer = state->answer();
    for (auto const& [key, value] : answer.value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "revision", "currentVersion", "status", "preferences",
                                              "candidateId", "version", "notes", "downloadedBytes", "totalBytes",
                                              "lastChecked", "error", "operationId"}));
    EXPECT_EQ(state->answer().value["status"], "idle");

    auto bad_channel = h.call("main", "set_update_preferences",
                              {{"channel", "beta"}, {"autoCheck", true}, {"autoDownload", true}});
    ASSERT_TRUE(bad_channel->answered());
    EXPECT_FALSE(bad_channel->answer().ok);
    EXPECT_NE(answer_text(*bad_channel).find("channel"), std::string::npos);

    auto prefs = h.call("main", "set_update_preferences",
                        {{"channel", "stable"}, {"autoCheck", false}, {"autoDownload", true}});
    EXPECT_EQ(answer_text(*prefs), "ok null");
    EXPECT_EQ(h.state.find<updater::service::Service>()->snapshot().preferences->auto_check, false);
    // The channel's one-member object form reads as the name.
    auto object_form = h.call("main", "set_update_preferences",
                              {{"channel", {{"preview", nullptr}}}, {"autoCheck", true}, {"autoDownload", true}});
    EXPECT_EQ(answer_text(*object_form), "ok null");
    EXPECT_EQ(h.state.find<updater::service::Service>()->snapshot().preferences->channel, updater::policy::Channel::preview);

    auto ack = h.call("main", "acknowledge_update_save", {{"operationId", "op"}, {"error", nullptr}});
    EXPECT_EQ(answer_text(*ack), "error UPDATE_OPERATION_EXPIRED");
    auto cancel = h.call("main", "cancel_update_install", {{"operationId", "op"}});
    EXPECT_EQ(answer_text(*cancel), "error UPDATE_NOT_CANCELLABLE");

    ASSERT_TRUE(h.shell.window("main")->navigate(*Url::parse("https://example.test/auth/login")));
    auto from_sign_in = h.call("main", "get_update_state");
    EXPECT_EQ(answer_text(*from_sign_in),
              "error DESKTOP_ACCESS_DENIED: Use the configured CorbelWick page in the main PC window.");
}

TEST_F(UpdatePlugTest, TheDoorRefusesEveryUpdateCommandOutsideTheDashboardAndNothingChanges) {
    ASSERT_TRUE(start());
    auto service = h.state.find<updater::service::Service>();
    h.open_window("main", "https://example.test/auth/login");
    auto const preferences = test_support::read_file(dir / "updater-preferences.json");
    ASSERT_FALSE(preferences.empty());
    auto const before = service->snapshot();
    std::pair<char const*, nlohmann::json> const calls[] = {
        {"check_for_updates", nlohmann::json::object()},
        {"download_update", {{"candidateId", "id"}}},
        {"install_update", {{"candidateId", "id"}}},
        {"cancel_update_download", {{"operationId", "op"}}},
        {"cancel_update_install", {{"operationId", "op"}}},
        {"acknowledge_update_save", {{"operationId", "op"}, {"error", nullptr}}},
        {"set_update_preferences", {{"channel", "preview"}, {"autoCheck", false}, {"autoDownload", false}}},
        {"snooze_update", {{"candidateId", "id"}}},
        {"get_update_state", nlohmann::json::object()},
    };
    for (auto const& [command, arguments] : calls) {
        SCOPED_TRACE(command);
        auto answer = h.call("main", command, arguments);
        ASSERT_TRUE(answer->answered());
        EXPECT_EQ(answer_text(*answer),
                  "error DESKTOP_ACCESS_DENIED: Use the configured CorbelWick page in the main PC window.");
    }
    EXPECT_TRUE(spawned.empty()) << "no flow started";
    EXPECT_EQ(service->snapshot(), before);
    EXPECT_FALSE(service->busy().held());
    EXPECT_EQ(test_support::read_file(dir / "updater-preferences.json"), preferences);
}

TEST_F(UpdatePlugTest, EventsReachPagesOnlyFromADashboardInTheMainWindow) {
    ASSERT_TRUE(start());
    auto service = h.state.find<updater::service::Service>();
    auto events = [&] {
        std::size_t count = 0;
        for (auto const& line : h.shell.log())
            if (line.starts_with("emit corbelwick:update ")) ++count;
        return count;
    };
    // A change of the state: the same preferences saved again.
    auto change = [&] {
        auto prefs = service->preferences();
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(service->set_preferences(prefs->channel, prefs->auto_check, prefs->auto_download));
    };
    change();  // no main window yet
    EXPECT_EQ(events(), 0u);
    h.open_window("main", "https://example.test/auth");
    change();
    EXPECT_EQ(events(), 0u);
    ASSERT_TRUE(h.shell.window("main")->navigate(*Url::parse("https://example.test/dashboard")));
    change();
    EXPECT_EQ(events(), 1u);
}

// The program's start-up with the update service plugged in as the desktop program
// plugs it: the preferences are loaded (created with the defaults when missing) and the
// service is shared state.
TEST(ProgramWithUpdates, SetupStartsTheServiceWithTheLoadedPreferences) {
    testing::ProgramHarness harness;
    ProgramOptions options;
    plug_updates(options.extensions, {});
    auto& program = harness.start(std::move(options));
    auto service = program.state().find<updater::service::Service>();
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->snapshot().preferences.has_value());
    EXPECT_TRUE(std::filesystem::exists(harness.dirs / "config" / "updater-preferences.json"));
}

// Built with the program, the service reads and writes nothing until the setup starts it.
TEST(ProgramWithUpdates, TheServiceBuiltWithTheProgramWritesNothingBeforeTheSetup) {
    testing::ProgramHarness harness;
    ProgramOptions options;
    plug_updates(options.extensions, {});
    auto& program = harness.build(std::move(options));
    EXPECT_FALSE(std::filesystem::exists(harness.dirs / "config"));
    EXPECT_FALSE(program.state().contains<updater::service::Service>());
    ASSERT_TRUE(program.setup());
    EXPECT_TRUE(program.state().contains<updater::service::Service>());
    EXPECT_TRUE(std::filesystem::exists(harness.dirs / "config" / "updater-preferences.json"));
}

TEST(ProgramWithUpdates, AnUnknownConfigurationDirectoryEndsTheStartWithItsTextAndStatus101) {
    testing::ProgramHarness harness;
    harness.shell.set_config_dir(std::nullopt);
    ProgramOptions options;
    plug_updates(options.extensions, {});
    auto& program = harness.build(std::move(options));
    ::testing::internal::CaptureStderr();
    int status = program.run();
    auto stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    EXPECT_EQ(stderr_text, "Failed to setup app: error encountered during setup hook: unknown path\n");
    EXPECT_TRUE(harness.shell.window("main"));
    EXPECT_TRUE(harness.shell.tray().has_value());
    EXPECT_FALSE(program.state().contains<updater::service::Service>());
}

}  // namespace
}  // namespace corbelwick::shell
