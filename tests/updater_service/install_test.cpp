#include "service_harness.hpp"

#include "updater/service/background.hpp"

namespace corbelwick::updater::service {
namespace {

using namespace testing_support;

constexpr char const* kNewImage = "#!/bin/sh\necho 0.3.0\n";
constexpr char const* kUnsupported =
    "UPDATE_UNSUPPORTED: this program does not run from an AppImage, so it cannot replace itself; install the new "
    "version the way this copy was installed";

// A service holding a downloaded candidate of 0.3.0 whose package is kNewImage.
struct InstallFixture : ::testing::Test {
    ServiceHarness h;
    Service* service = nullptr;
    std::string candidate;
    nlohmann::json manifest;

    void SetUp() override {
        auto p = preferences::Preferences::defaults(*parse_version(kRunning));
        service = &h.start(p);
        manifest = h.release("0.3.0", kNewImage);
        ASSERT_TRUE(service->check());
        ASSERT_EQ(service->snapshot().status, "ready");
        candidate = *service->snapshot().candidate_id;
    }
    std::string image() { return test_support::read_all(h.dir / "app/CorbelWick.AppImage"); }
    Result<void> install() { return service->install(candidate); }
    // The page saves and answers the save request the moment it is emitted.
    void page_answers(std::optional<std::string> error) {
        h.desktop->on_emit = [this, error](Emitted const& e) {
            if (e.event != "corbelwick:update-save") return;
            EXPECT_TRUE(service->acknowledge_save(e.payload["operationId"], error));
        };
    }
    bool admission_open() { return h.desktop->admission.enter().has_value(); }
    std::optional<local_host::Lease>* held_lease = nullptr;
};

TEST_F(InstallFixture, ConfirmedDrainedSavedThenReplacedAndRestarted) {
    page_answers(std::nullopt);
    // A local call is still running when the drain starts: the install waits for it, and
    // new calls are refused meanwhile.
    auto lease = std::make_shared<std::optional<local_host::Lease>>(h.desktop->admission.enter().value());
    int polls = 0;
    std::vector<std::string> refused;
    h.sleeper.after_sleep = [&] {
        if (service->snapshot().status != "waitingForIdle") return;
        auto entered = h.desktop->admission.enter();
        refused.push_back(entered ? "admitted" : entered.error().message);
        if (++polls == 3) lease->reset();
    };
    ASSERT_TRUE(install());
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(refused, (std::vector<std::string>{"HOST_UPDATING", "HOST_UPDATING", "HOST_UPDATING"}));
    EXPECT_EQ(image(), kNewImage);
    EXPECT_EQ(h.restarts(), (std::vector<std::string>{"quit"}));
    auto shown = h.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Software update");
    EXPECT_EQ(shown[0].message, "Install CorbelWick 0.3.0 and restart? Your work will be saved first.");
    EXPECT_EQ(shown[0].buttons, DialogButtons::ok_cancel);
    auto saves = h.events_named("corbelwick:update-save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].payload, nlohmann::ordered_json({{"operationId", service->snapshot().operation_id.value_or("?")}}));
    auto s = service->snapshot();
    EXPECT_EQ(s.status, "installing");
    EXPECT_EQ(h.last_status_line(), status_line("installing", nullptr, "0.3.0"));
    EXPECT_EQ(s.preferences->expected_version, "0.3.0");
    auto file = preferences::parse_preferences(test_support::read_all(h.dir / "config/updater-preferences.json"));
    EXPECT_EQ(file->expected_version, "0.3.0");
    std::vector<std::string> statuses_seen;
    for (auto const& e : h.events_named("corbelwick:update")) {
        auto status = e.payload["status"].get<std::string>();
        if (statuses_seen.empty() || statuses_seen.back() != status) statuses_seen.push_back(status);
    }
    ASSERT_GE(statuses_seen.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(statuses_seen.end() - 4, statuses_seen.end()),
              (std::vector<std::string>{"ready", "preparing", "waitingForIdle", "installing"}));
}

TEST_F(InstallFixture, EndingsThatDoNotInstall) {
    struct Case {
        char const* name;
        std::optional<bool> answer;           // the confirmation
        std::string url;                      // the main window's page
        std::function<void(InstallFixture&)> arrange;
        std::string error;                    // empty: success
        std::string status;                   // after the install (before any fail)
    };
    std::string const base = "https://app.corbelwick.test";
    std::vector<Case> cases = {
        {"declined", false, base + "/dashboard/chat", {}, "", "ready"},
        {"dialog closed", std::nullopt, base + "/dashboard/chat", {}, "UPDATE_CONFIRMATION_CLOSED", "ready"},
        {"sign-in page skips the save", true, base + "/auth/login", {}, "", "installing"},
        {"another page", true, base + "/settings", {}, "UPDATE_SAVE_STATE_UNKNOWN", "preparing"},
        {"prefix only", true, base + "/dashboards",
         {}, "DESKTOP_ACCESS_DENIED: Use the configured CorbelWick page in the main PC window.", "preparing"},
        {"no main window", true, "", {}, "UPDATE_MAIN_WINDOW_MISSING", "preparing"},
        {"save failed", true, base + "/dashboard", [](InstallFixture& f) { f.page_answers("disk full"); },
         "UPDATE_SAVE_FAILED: disk full", "preparing"},
        {"page never answers", true, base + "/dashboard", {}, "UPDATE_SAVE_TIMEOUT", "preparing"},
        {"save dropped", true, base + "/dashboard",
         [](InstallFixture& f) {
             f.h.desktop->on_emit = [&f](Emitted const& e) {
                 if (e.event == "corbelwick:update-save") ServiceTestPeer(*f.service).change([](Inner& inner) { inner.pending_save.reset(); });
             };
         },
         "UPDATE_SAVE_UNAVAILABLE", "preparing"},
        {"cancelled during the save wait", true, base + "/dashboard",
         [](InstallFixture& f) {
             f.h.desktop->on_emit = [&f](Emitted const& e) {
                 if (e.event == "corbelwick:update-save") {
                     EXPECT_TRUE(f.service->cancel_operation(e.payload["operationId"]));
                 }
             };
         },
         "", "ready"},
        {"local work never ends", true, base + "/auth",
         [](InstallFixture& f) {
             static std::optional<local_host::Lease> held;
             held.emplace(f.h.desktop->admission.enter().value());
             f.h.sleeper.after_sleep = [] {};
             f.h.desktop->on_emit = [](Emitted const&) {};
             f.held_lease = &held;
         },
         "UPDATE_LOCAL_TASKS_TIMEOUT", "waitingForIdle"},
        {"cancelled while waiting for local work", true, base + "/auth",
         [](InstallFixture& f) {
             static std::optional<local_host::Lease> held;
             held.emplace(f.h.desktop->admission.enter().value());
             f.held_lease = &held;
             f.h.sleeper.after_sleep = [&f] {
                 auto s = f.service->snapshot();
                 if (s.status == "waitingForIdle" && s.operation_id) (void)f.service->cancel_operation(*s.operation_id);
             };
         },
         "", "ready"},
        {"the release was withdrawn", true, base + "/dashboard",
         [](InstallFixture& f) {
             auto withdrawn = f.manifest;
             withdrawn["corbelwick"]["distribution"] = "withdrawn";
             f.h.server.publish(policy::Channel::preview, withdrawn);
         },
         "UPDATE_WITHDRAWN", "ready"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        h.desktop->answers = {c.answer};
        h.desktop->on_emit = {};
        h.sleeper.after_sleep = {};
        h.set_main(c.url.empty() ? base + "/dashboard" : c.url, !c.url.empty());
        held_lease = nullptr;
        h.server.publish(policy::Channel::preview, manifest);
        if (c.arrange) c.arrange(*this);
        auto dialogs_before = h.shown().size();
        auto lines_before = h.status_lines().size();
        auto installed = install();
        EXPECT_EQ(installed ? "" : installed.error().message, c.error);
        EXPECT_EQ(service->snapshot().status, c.status);
        // An install that changed nothing writes nothing; every other ending is in the
        // journal, a failure once the caller has recorded it.
        if (c.name == std::string("declined") || c.name == std::string("dialog closed") ||
            c.error == "UPDATE_WITHDRAWN") {
            EXPECT_EQ(h.status_lines().size(), lines_before);
        } else if (installed) {
            EXPECT_EQ(h.last_status_line(), status_line(c.status, nullptr, "0.3.0"));
        }
        if (!installed) {
            service->fail(installed.error());
            auto failed = service->snapshot().status;
            auto code = installed.error().code;
            EXPECT_EQ(h.last_status_line(), status_line(failed, code, "0.3.0"));
        }
        if (held_lease) held_lease->reset();
        EXPECT_TRUE(admission_open());  // every ending that does not restart reopens the gate
        EXPECT_EQ(image(), c.status == "installing" ? kNewImage : "#!/bin/sh\nexit 0\n");
        if (c.error == "UPDATE_WITHDRAWN") {
            EXPECT_EQ(h.shown().size(), dialogs_before);  // it ended before the dialog
        }
        if (c.status == "ready" && c.error.empty()) {
            EXPECT_FALSE(service->snapshot().operation_id);
        }
        // Put things back: a fresh download of the candidate for the next case.
        h.dir.write("app/CorbelWick.AppImage", "#!/bin/sh\nexit 0\n");
        h.server.publish(policy::Channel::preview, manifest);
        ASSERT_TRUE(service->download(candidate, false));
    }
}

TEST_F(InstallFixture, AFailedInstallKeepsTheOldProgramAndTheExpectedVersion) {
    h.set_main("https://app.corbelwick.test/auth");
    std::filesystem::remove(h.dir / "app/CorbelWick.AppImage");
    h.dir.mkdir("app/CorbelWick.AppImage");  // not a regular file: refused
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().message.starts_with("UPDATE_INSTALL: ")) << installed.error().message;
    EXPECT_EQ(service->snapshot().preferences->expected_version, "0.3.0");
    EXPECT_TRUE(admission_open());
    EXPECT_TRUE(h.restarts().empty());
    ASSERT_TRUE(commands::start(*service, commands::UpdateOperation::install, candidate));
    h.join_tasks();
    EXPECT_EQ(service->snapshot().status, "failed");
    EXPECT_EQ(error_text(service->snapshot().error), "UPDATE_NOT_READY");  // the package went with the failed attempt
}

TEST(BackgroundCheck, WakesOnItsScheduleAndNeverQueues) {
    struct Case {
        std::uint8_t b;
        std::chrono::seconds first;
        std::chrono::seconds period;
    };
    for (auto c : {Case{0, 30s, 21600s}, Case{255, 37s, 22365s}, Case{30, 60s, 21690s}}) {
        SCOPED_TRACE(c.b);
        ServiceHarness h;
        h.desktop->on_spawn = [](std::function<void()> task) { task(); };
        auto p = preferences::Preferences::defaults(*parse_version(kRunning));
        p.auto_download = false;
        h.start(p);
        h.release("0.3.0", "package");
        schedule_background_checks(h.service, c.b);
        for (int wake = 0; wake < 3; ++wake) h.desktop->fire_last_timer();
        EXPECT_EQ(h.desktop->timer_delays(),
                  (std::vector<std::chrono::nanoseconds>{c.first, c.period, c.period, c.period}));
        // The runner's own waits are absent: every check succeeded at once.
        EXPECT_TRUE(h.sleeper.sleeps().empty());
        // The first check asks the manifest and the package; later ones find the candidate held.
        EXPECT_EQ(h.requests_to("/updates/preview.json"), 2u + 1u + 1u);
    }

    ServiceHarness h;
    h.desktop->on_spawn = [](std::function<void()> task) { task(); };
    auto p = preferences::Preferences::defaults(*parse_version(kRunning));
    p.auto_check = false;
    h.start(p);
    schedule_background_checks(h.service, 0);
    for (int wake = 0; wake < 3; ++wake) h.desktop->fire_last_timer();
    EXPECT_EQ(h.requests_to("/updates/preview.json"), 0u);
    auto& busy = h.start();
    auto permit = busy.busy().try_take();
    background_wake(busy);
    EXPECT_EQ(h.requests_to("/updates/preview.json"), 0u);
    EXPECT_EQ(busy.snapshot().revision, 0u);
    permit.reset();
    background_wake(busy);  // nothing published: the failure is recorded
    EXPECT_EQ(busy.snapshot().status, "channelUnavailable");
}

// The program's schedule waits on timers, not on a sleeping thread: the same delays,
// each wake-up on a task of its own that plans the next one, none after the stop.
TEST(BackgroundCheck, TheTimerScheduleKeepsThePeriodsAndEndsWithTheService) {
    ServiceHarness h;
    auto p = preferences::Preferences::defaults(*parse_version(kRunning));
    p.auto_download = false;
    h.release("0.3.0", "package");
    h.desktop->on_spawn = [](std::function<void()> task) { task(); };
    auto service = std::make_shared<Service>(h.config(), p, std::nullopt);

    schedule_background_checks(service, 255);
    for (int wake = 0; wake < 3; ++wake) {
        auto delays = h.desktop->timer_delays();
        ASSERT_EQ(delays.size(), static_cast<std::size_t>(wake + 1));
        EXPECT_EQ(delays.back(), wake == 0 ? std::chrono::nanoseconds(37s) : std::chrono::nanoseconds(22365s));
        h.desktop->fire_last_timer();
    }
    EXPECT_EQ(h.requests_to("/updates/preview.json"), 2u + 1u + 1u);
    EXPECT_TRUE(h.sleeper.sleeps().empty()) << "a thread slept between wake-ups";

    service->stop();
    h.desktop->fire_last_timer();
    EXPECT_EQ(h.desktop->timer_delays().size(), 4u);
    EXPECT_EQ(h.requests_to("/updates/preview.json"), 4u);
}

// A wake-up that gets no thread checks nothing, and the schedule goes on a period later.
TEST(BackgroundCheck, AWakeUpWithoutAThreadIsSkippedAndTheScheduleGoesOn) {
    ServiceHarness h;
    auto p = preferences::Preferences::defaults(*parse_version(kRunning));
    p.auto_download = false;
    h.release("0.3.0", "package");
    auto service = std::make_shared<Service>(h.config(), p, std::nullopt);
    h.desktop->spawn_failure = "cannot start a thread for the task: Resource temporarily unavailable";

    schedule_background_checks(service, 255);
    h.desktop->fire_last_timer();
    auto delays = h.desktop->timer_delays();
    ASSERT_EQ(delays.size(), 2u);
    EXPECT_EQ(delays.back(), std::chrono::nanoseconds(22365s));
    EXPECT_EQ(h.requests_to("/updates/preview.json"), 0u);

    h.desktop->spawn_failure.reset();
    h.desktop->on_spawn = [](std::function<void()> task) { task(); };
    h.desktop->fire_last_timer();
    EXPECT_GE(h.requests_to("/updates/preview.json"), 1u);
    service->stop();
}

TEST(TrayUpdate, DialogsLeadFromTheCheckToTheInstall) {
    struct Case {
        char const* name;
        std::function<void(ServiceHarness&)> arrange;
        std::deque<std::optional<bool>> answers;
        std::vector<std::string> messages;
        std::string status;
    };
    auto no_auto = [](ServiceHarness& h) {
        auto p = preferences::Preferences::defaults(*parse_version(kRunning));
        p.auto_download = false;
        h.start(p);
    };
    std::vector<Case> cases = {
        {"busy", [](ServiceHarness& h) { h.start(); }, {}, {"An update operation is already running."}, "idle"},
        {"up to date",
         [](ServiceHarness& h) {
             h.start();
             h.release(kRunning, "package");
         },
         {}, {"CorbelWick is up to date."}, "upToDate"},
        {"waiting for stable",
         [](ServiceHarness& h) {
             auto p = preferences::Preferences::defaults(*parse_version(kRunning));
             p.channel = policy::Channel::stable;
             h.start(p);
             h.release("0.2.0", "package", policy::Channel::stable);
         },
         {}, {"Waiting for a newer stable release. Your current preview version will not be downgraded."}, "waitingForStable"},
        {"download declined",
         [&](ServiceHarness& h) {
             no_auto(h);
             h.release("0.3.0", "package");
         },
         {false}, {"Download CorbelWick 0.3.0?"}, "available"},
        {"download then install declined",
         [&](ServiceHarness& h) {
             no_auto(h);
             h.release("0.3.0", "package");
         },
         {true, false},
         {"Download CorbelWick 0.3.0?", "Install CorbelWick 0.3.0 and restart? Your work will be saved first."}, "ready"},
        {"already downloaded: straight to the install",
         [](ServiceHarness& h) {
             h.start();
             h.release("0.3.0", "#!/bin/sh\nexit 0\n");
             h.set_main("https://app.corbelwick.test/auth");
         },
         {true}, {"Install CorbelWick 0.3.0 and restart? Your work will be saved first."}, "installing"},
        {"channel unavailable", [](ServiceHarness& h) { h.start(); }, {}, {"UPDATE_CHANNEL_UNAVAILABLE"}, "channelUnavailable"},
        {"not started from an AppImage: the version, and why it cannot be taken here",
         [](ServiceHarness& h) {
             h.from_appimage = false;
             h.start();
             h.release("0.3.0", "package");
         },
         {}, {kUnsupported}, "available"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        c.arrange(h);
        h.desktop->answers = c.answers;
        std::optional<BusyPermit> held =
            std::string(c.name) == "busy" ? h.service->busy().try_take() : std::optional<BusyPermit>();
        menu(*h.service);
        std::vector<std::string> messages;
        for (auto const& shown : h.shown()) messages.push_back(shown.message);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(h.service->snapshot().status, c.status);
        if (c.status == "channelUnavailable" || c.messages.back() == kUnsupported) {
            EXPECT_EQ(h.shown().back().title, "Software update");
        }
        // Every ending but the busy one leaves its state in the journal.
        auto last = h.last_status_line();
        EXPECT_EQ(last.is_null() ? json() : last["status"], held ? json() : json(c.status));
        if (c.status == "upToDate") {
            EXPECT_EQ(h.shown().back().title, "CorbelWick");
        }
        if (!held) {
            EXPECT_FALSE(h.service->busy().held());
        }
    }
}

}  // namespace
}  // namespace corbelwick::updater::service
