#include "service_harness.hpp"

#include "updater/service/setup.hpp"

namespace corbelwick::updater::service {
namespace {

using namespace testing_support;

TEST(UpdateState, AFreshServiceHasAllThirteenKeysInOrder) {
    ServiceHarness h;
    auto& service = h.start();
    auto text = nlohmann::ordered_json(service.snapshot().to_json()).dump();
    EXPECT_EQ(text,
              "{\"protocolVersion\":1,\"revision\":0,\"currentVersion\":\"0.3.0-rc.8\",\"status\":\"idle\","
              "\"preferences\":{\"schemaVersion\":1,\"channel\":\"preview\",\"autoCheck\":true,\"autoDownload\":true,"
              "\"snoozedCandidate\":null,\"snoozedUntil\":0,\"expectedVersion\":null},\"candidateId\":null,"
              "\"version\":null,\"notes\":null,\"downloadedBytes\":0,\"totalBytes\":null,\"lastChecked\":null,"
              "\"error\":null,\"operationId\":null}");
    Service unavailable(h.config(), std::nullopt,
                        Error::coded("UPDATE_PREFERENCES_READ_FAILED", "Permission denied (os error 13)"));
    auto failed = unavailable.snapshot();
    EXPECT_EQ(failed.status, "failed");
    EXPECT_FALSE(failed.preferences);
    EXPECT_EQ(unavailable.preferences().error().message, "UPDATE_PREFERENCES_UNAVAILABLE");
    EXPECT_TRUE(h.desktop->events.empty());
}

TEST(UpdateState, EventsGoOutOnlyWhileTheMainWindowShowsADashboardPage) {
    ServiceHarness h;
    auto& service = h.start();
    ServiceTestPeer peer(service);
    struct Case {
        std::string url;
        bool exists;
        bool event;
    };
    Case const cases[] = {
        {"https://app.corbelwick.test/dashboard/chat", true, true},
        {"https://app.corbelwick.test/auth", true, false},
        {"https://app.corbelwick.test/dashboards", true, false},
        {"https://app.corbelwick.test/dashboard", false, false},
        {"https://app.corbelwick.test/dashboard", true, true},
    };
    std::uint64_t revision = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url + (c.exists ? "" : " (no window)"));
        h.set_main(c.url, c.exists);
        auto before = h.events_named("corbelwick:update").size();
        peer.status(statuses::kChecking);
        auto now = service.snapshot();
        EXPECT_EQ(now.revision, revision + 1);  // the change stands either way
        revision = now.revision;
        auto after = h.events_named("corbelwick:update");
        ASSERT_EQ(after.size(), before + (c.event ? 1 : 0));
        if (c.event) {
            EXPECT_EQ(after.back().payload["revision"], revision);
            EXPECT_EQ(after.back().payload["status"], "checking");
        }
    }
}

TEST(UpdateState, FailSetsTheStatusOfExactlyItsCodeAndDropsThePackageAndSave) {
    ServiceHarness h;
    auto& service = h.start();
    ServiceTestPeer peer(service);
    struct Case {
        Error error;
        std::string status;
    };
    Case const cases[] = {
        {Error::coded("UPDATE_WITHDRAWN"), "withdrawn"},
        {Error::coded("DISTRIBUTION_PAUSED"), "distributionPaused"},
        {Error::coded("UPDATE_CHANNEL_UNAVAILABLE"), "channelUnavailable"},
        {Error::coded("UPDATE_CHANNEL_UNAVAILABLE", "maybe"), "failed"},
        {Error("update_withdrawn"), "failed"},
        {Error::coded("UPDATE_NETWORK", "transport (connection refused)"), "failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error.message);
        auto verified = package::verify_package(h.server.signer.public_key(), h.server.signer.sign("p"), "p");
        auto channel = make_save_channel();
        peer.change([&](Inner& inner) {
            inner.candidate = Candidate{{}, "id-1", "identity", std::make_shared<package::VerifiedPackage const>(*verified)};
            inner.snapshot.candidate_id = "id-1";
            inner.snapshot.version = "1.0.0";
            inner.snapshot.operation_id = "op";
            inner.pending_save = std::move(channel.sender);
        });
        service.fail(c.error);
        auto s = service.snapshot();
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.error, c.error);
        EXPECT_FALSE(s.operation_id);
        EXPECT_EQ(s.candidate_id, "id-1");
        EXPECT_EQ(s.version, "1.0.0");
        EXPECT_EQ(channel.receiver.wait_for(0s), SaveReceiver::Outcome::closed);
        EXPECT_FALSE(peer.held_package());
    }
    peer.status(statuses::kChecking);
    EXPECT_FALSE(service.snapshot().error);
    auto lines = h.journal();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    EXPECT_EQ(lines[0]["errorCode"], "UPDATE_WITHDRAWN");
    EXPECT_EQ(lines[0]["status"], "withdrawn");
    EXPECT_EQ(lines[0]["targetVersion"], "1.0.0");
    EXPECT_EQ(lines[0]["channel"], "preview");
}

TEST(UpdateState, NowIsZeroBeforeNineteenSeventy) {
    ServiceHarness h;
    auto& service = h.start();
    h.clock.set_wall(from_unix_seconds(-5));
    EXPECT_EQ(service.now(), 0u);
}

// The background checks wait on timers, so no thread sleeps for hours between them;
// stopping the service ends them, and cuts the flows' later waits short.
TEST(UpdateBackground, SetupPlansTheFirstCheckOnATimerAndAStoppedServiceChecksNoMore) {
    ServiceHarness h;
    ThreadSleeper sleeper;
    auto config = h.config();
    config.sleeper = &sleeper;
    struct Kept : ServiceRegistry {
        std::vector<std::shared_ptr<Service>> services;
        bool keep(std::shared_ptr<Service> service) override {
            services.push_back(std::move(service));
            return true;
        }
    } kept;
    auto service = setup(std::move(config), h.dir / "config", kept);
    ASSERT_TRUE(service);
    EXPECT_EQ(kept.services, std::vector<std::shared_ptr<Service>>{*service});
    auto delays = h.desktop->timer_delays();
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_GE(delays[0], std::chrono::nanoseconds(30s)) << "the first check comes half a minute after the start";
    EXPECT_LE(delays[0], std::chrono::nanoseconds(60s));

    (*service)->stop();
    h.desktop->fire_last_timer();
    h.join_tasks();
    EXPECT_EQ(h.requests_to("/updates/preview.json"), 0u) << "a stopped service checked";
    EXPECT_EQ(h.desktop->timer_delays().size(), 1u) << "a stopped service planned another check";

    // Later waits of the flows return at once.
    auto before = std::chrono::steady_clock::now();
    sleeper.sleep_for(std::chrono::hours(1));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
}

// A real dialog answers later, from the main loop, after ask() has started waiting.
TEST(UpdateDialogs, AQuestionWaitsForTheAnswerOfADialogThatAnswersLater) {
    struct Case {
        std::optional<bool> answer;  // none: the dialog drops its callback unanswered
    };
    for (auto const& c : {Case{true}, Case{false}, Case{std::nullopt}}) {
        SCOPED_TRACE(c.answer ? (*c.answer ? "OK" : "Cancel") : "closed");
        ServiceHarness h;
        std::thread answering;
        h.desktop->on_dialog = [&](DialogAnswer answer) {
            answering = std::thread([&c, answer = std::move(answer)]() mutable {
                std::this_thread::sleep_for(100ms);
                if (c.answer) answer(*c.answer);
                answer = nullptr;
            });
        };
        Service service(h.config(), preferences::Preferences::defaults(*parse_version(kRunning)), std::nullopt);
        EXPECT_EQ(service.ask("Software update", "Install?"), c.answer);
        answering.join();
    }
}

}  // namespace
}  // namespace corbelwick::updater::service
