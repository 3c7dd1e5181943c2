#include "service_harness.hpp"

#include "updater/policy/policy.hpp"

#include <iostream>

namespace corbelwick::updater::service {
namespace {

using namespace testing_support;

std::string package_bytes(std::size_t size) {
    std::string bytes(size, 'x');
    for (std::size_t i = 0; i < size; i += 251) bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

preferences::Preferences prefs(policy::Channel channel, bool auto_download = true) {
    auto p = preferences::Preferences::defaults(*parse_version(kRunning));
    p.channel = channel;
    p.auto_download = auto_download;
    return p;
}

TEST(UpdateCheck, ANewerReleaseIsDownloadedAutomaticallyAndVerified) {
    ServiceHarness h;
    auto& service = h.start();
    auto bytes = package_bytes(600000);
    h.release("0.3.0", bytes);
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::check, std::nullopt));
    h.join_tasks();
    auto s = service.snapshot();
    EXPECT_EQ(s.status, "ready") << error_text(s.error).value_or("");
    EXPECT_EQ(s.version, "0.3.0");
    EXPECT_EQ(s.notes, "Release 0.3.0");
    EXPECT_EQ(s.downloaded_bytes, bytes.size());
    EXPECT_FALSE(s.operation_id);
    EXPECT_TRUE(s.last_checked);
    ASSERT_TRUE(s.candidate_id);
    EXPECT_EQ(s.candidate_id->size(), 36u);
    {
        auto held = ServiceTestPeer(service).held_package();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->bytes(), bytes);
    }
    // The statuses the page saw, in order, with strictly increasing revisions.
    std::vector<std::string> statuses_seen;
    std::uint64_t last = 0;
    for (auto const& e : h.events_named("corbelwick:update")) {
        EXPECT_GT(e.payload["revision"].get<std::uint64_t>(), last);
        last = e.payload["revision"];
        auto status = e.payload["status"].get<std::string>();
        if (statuses_seen.empty() || statuses_seen.back() != status) statuses_seen.push_back(status);
    }
    EXPECT_EQ(statuses_seen, (std::vector<std::string>{"checking", "available", "downloading", "verifying", "ready"}));
    // The journal follows the same statuses, one line each, the finished download last.
    std::vector<std::string> journaled;
    for (auto const& line : h.status_lines()) journaled.push_back(line["status"]);
    EXPECT_EQ(journaled,
              (std::vector<std::string>{"checking", "available", "downloading", "downloading", "verifying", "ready"}));
    EXPECT_EQ(h.last_status_line(), status_line("ready", nullptr, "0.3.0"));
    // Journal: the manifest, the package check, the download's revalidations, then the
    // package attempt, which ends after its last revalidation.
    std::vector<std::string> phases;
    for (auto const& line : h.journal())
        if (line["event"] == "update_request" && line["outcome"] == "succeeded") phases.push_back(line["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"metadata", "plugin_check", "metadata", "metadata", "package"}));
    EXPECT_EQ(h.requests_to(h.server.package_path("0.3.0")), 1u);

    // Checking again finds the same release downloaded: "ready", same id, no new requests.
    auto id = s.candidate_id;
    auto package_requests = h.requests_to(h.server.package_path("0.3.0"));
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::check, std::nullopt));
    h.join_tasks();
    EXPECT_EQ(service.snapshot().status, "ready");
    EXPECT_EQ(service.snapshot().candidate_id, id);
    EXPECT_EQ(h.requests_to(h.server.package_path("0.3.0")), package_requests);
}

TEST(UpdateCheck, WhichStatusACheckLeaves) {
    struct Case {
        char const* name;
        policy::Channel channel;
        std::string version;
        bool auto_download;
        std::string status;
    };
    Case const cases[] = {
        {"stable, older, running a pre-release", policy::Channel::stable, "0.2.9", true, "waitingForStable"},
        {"stable, newer than the pre-release", policy::Channel::stable, "0.3.0", false, "available"},
        {"preview, equal", policy::Channel::preview, "0.3.0-rc.8", true, "upToDate"},
        {"preview, newer, no automatic download", policy::Channel::preview, "0.3.0-rc.9", false, "available"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        auto& service = h.start(prefs(c.channel, c.auto_download));
        h.release(c.version, "package", c.channel);
        EXPECT_TRUE(service.check());
        EXPECT_EQ(service.snapshot().status, c.status);
        EXPECT_EQ(h.requests_to(h.server.package_path(c.version)), 0u);
        bool newer = c.status == "available";
        EXPECT_EQ(h.last_status_line(), status_line(c.status, nullptr, newer ? json(c.version) : json(nullptr),
                                                    std::string(policy::channel_name(c.channel))));
    }
}

TEST(UpdateCheck, FailuresReachTheStateThroughFail) {
    ServiceHarness h;
    auto& service = h.start();
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::check, std::nullopt));
    h.join_tasks();  // nothing published: 404
    EXPECT_EQ(service.snapshot().status, "channelUnavailable");
    EXPECT_EQ(error_text(service.snapshot().error), "UPDATE_CHANNEL_UNAVAILABLE");
    EXPECT_FALSE(service.snapshot().last_checked);  // the manifest was never validated
    EXPECT_EQ(h.last_status_line(), status_line("channelUnavailable", "UPDATE_CHANNEL_UNAVAILABLE"));

    auto paused = h.server.manifest("0.3.0", "p");
    paused["corbelwick"]["distribution"] = "paused";
    h.server.publish(policy::Channel::preview, paused);
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::check, std::nullopt));
    h.join_tasks();
    EXPECT_EQ(service.snapshot().status, "distributionPaused");
    EXPECT_EQ(h.last_status_line(), status_line("distributionPaused", "DISTRIBUTION_PAUSED"));

    Service unavailable(h.config(), std::nullopt, Error::coded("UPDATE_PREFERENCES_READ_FAILED", "x"));
    EXPECT_EQ(unavailable.check().error().message, "UPDATE_PREFERENCES_UNAVAILABLE");
}

TEST(UpdateCheck, AManifestThatChangesBeforeThePackageCheckExpiresTheCandidate) {
    ServiceHarness h;
    auto& service = h.start();
    auto first = h.server.manifest("0.3.0", "package one").dump();
    auto second = h.server.manifest("0.3.0", "package two").dump();  // another signature
    std::atomic<int> calls{0};
    h.server.service.route("GET", "/updates/preview.json", [&](auto const&) {
        ::corbelwick::test::HttpReply reply;
        reply.body = calls++ == 0 ? first : second;
        return reply;
    });
    auto checked = service.check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "UPDATE_CANDIDATE_EXPIRED");
    EXPECT_TRUE(service.snapshot().last_checked);
    EXPECT_FALSE(service.snapshot().candidate_id);
}

TEST(UpdateCheck, SnoozesDecideTheAutomaticDownload) {
    ServiceHarness h;
    h.clock.set_wall(from_unix_seconds(1767225600));
    auto manifest = h.release("0.3.0", "package");
    auto identity = policy::identity(manifest, policy::Channel::preview, policy::kUpdateTarget);
    struct Case {
        char const* name;
        std::optional<std::string> snoozed;
        std::uint64_t until;
        std::string status;
        std::optional<std::string> kept;
    };
    Case const cases[] = {
        {"snoozed until tomorrow", identity, 1767225600 + 86400, "available", identity},
        {"snooze over", identity, 1767225600, "ready", identity},
        {"another candidate snoozed", "[\"preview\",\"0.2.0\"]", 1767225600 + 86400, "ready", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = prefs(policy::Channel::preview);
        p.snoozed_candidate = c.snoozed;
        p.snoozed_until = c.until;
        auto& service = h.start(p);
        EXPECT_TRUE(service.check());
        auto s = service.snapshot();
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.preferences->snoozed_candidate, c.kept);
        if (!c.kept) {
            auto file = preferences::parse_preferences(test_support::read_all(h.dir / "config/updater-preferences.json"));
            ASSERT_TRUE(file);
            EXPECT_FALSE(file->snoozed_candidate);
        }
    }
}

TEST(UpdateDownload, AUserDownloadClearsTheSnoozeAndAStaleCandidateExpires) {
    ServiceHarness h;
    auto& service = h.start(prefs(policy::Channel::preview, false));
    h.release("0.3.0", "package");
    ASSERT_TRUE(service.check());
    auto id = *service.snapshot().candidate_id;
    ASSERT_TRUE(service.snooze(id));
    EXPECT_EQ(service.download("another id", false).error().message, "UPDATE_CANDIDATE_EXPIRED");
    ASSERT_TRUE(service.download(id, false));
    auto s = service.snapshot();
    EXPECT_EQ(s.status, "ready");
    EXPECT_FALSE(s.preferences->snoozed_candidate);
    EXPECT_EQ(s.preferences->snoozed_until, 0u);
}

TEST(UpdateDownload, AReleaseThatChangedSinceTheCheckIsNotDownloaded) {
    struct Case {
        char const* name;
        std::function<nlohmann::json(ServiceHarness&)> now_published;
        std::string error;
    };
    Case const cases[] = {
        {"another version", [](ServiceHarness& h) { return h.server.manifest("0.3.1", "package"); }, "UPDATE_CANDIDATE_EXPIRED"},
        {"another signature", [](ServiceHarness& h) { return h.server.manifest("0.3.0", "other package"); },
         "UPDATE_CANDIDATE_EXPIRED"},
        {"paused",
         [](ServiceHarness& h) {
             auto m = h.server.manifest("0.3.0", "package");
             m["corbelwick"]["distribution"] = "paused";
             return m;
         },
         "DISTRIBUTION_PAUSED"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        auto& service = h.start(prefs(policy::Channel::preview, false));
        h.release("0.3.0", "package");
        ASSERT_TRUE(service.check());
        h.server.publish(policy::Channel::preview, c.now_published(h));
        ASSERT_TRUE(commands::start(service, commands::UpdateOperation::download, *service.snapshot().candidate_id));
        h.join_tasks();
        EXPECT_EQ(error_text(service.snapshot().error), c.error);
        EXPECT_EQ(h.requests_to(h.server.package_path("0.3.0")), 0u);
    }
}

TEST(UpdateDownload, TooLargeAndBadSignaturesFail) {
    ServiceHarness h;
    Timings small;
    small.package_size_limit = 1000;
    auto& service = h.start(prefs(policy::Channel::preview, false), small);
    h.release("0.3.0", std::string(1001, 'x'));
    ASSERT_TRUE(service.check());
    auto id = *service.snapshot().candidate_id;
    EXPECT_EQ(service.download(id, false).error().message, "UPDATE_PACKAGE_TOO_LARGE");

    ::corbelwick::test::HttpReply announced;
    announced.raw = {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", "x"};
    h.server.service.reply("GET", h.server.package_path("0.3.0"), announced);
    EXPECT_EQ(service.download(id, false).error().message, "UPDATE_PACKAGE_TOO_LARGE");

    h.server.serve_package("0.3.0", "exactly what was not signed");
    EXPECT_EQ(service.download(id, false).error().message, "UPDATE_SIGNATURE_INVALID");
    auto lines = h.journal();
    EXPECT_EQ(lines.back()["errorCode"], "UPDATE_SIGNATURE_INVALID");
    EXPECT_EQ(lines.back()["phase"], "package");
}

// A package that trickles in: the head, then a piece every 50 ms.
void trickle(ServiceHarness& h, std::string const& version, std::string const& bytes) {
    ::corbelwick::test::HttpReply reply;
    reply.raw = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n"};
    for (std::size_t i = 0; i < bytes.size(); i += 100) reply.raw.push_back(bytes.substr(i, 100));
    reply.piece_delay = 50ms;
    h.server.service.reply("GET", h.server.package_path(version), reply);
}

// Moves the manual clock on while waiting, so the download's 200 ms progress interval
// passes; true once a progress report shows received bytes.
bool progress_reported(ServiceHarness& h, Service& service) {
    return test_support::wait_until([&] {
        h.clock.advance(250ms);
        auto s = service.snapshot();
        return s.status == "downloading" && s.downloaded_bytes > 0;
    });
}

TEST(UpdateDownload, CancellingADownloadEndsItAvailableAndSnoozed) {
    ServiceHarness h;
    auto& service = h.start(prefs(policy::Channel::preview, false));
    auto bytes = package_bytes(100 * 100);  // a hundred pieces: about five seconds
    h.release("0.3.0", bytes);
    ASSERT_TRUE(service.check());
    auto id = *service.snapshot().candidate_id;
    trickle(h, "0.3.0", bytes);
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::download, id));
    ASSERT_TRUE(progress_reported(h, service));
    auto operation = service.snapshot().operation_id;
    ASSERT_TRUE(operation);
    ASSERT_TRUE(commands::cancel_update_download(service, *operation));
    h.join_tasks();
    auto s = service.snapshot();
    EXPECT_EQ(s.status, "available");
    EXPECT_FALSE(s.error);
    EXPECT_FALSE(s.operation_id);
    EXPECT_EQ(h.last_status_line(), status_line("available", nullptr, "0.3.0"));
    EXPECT_EQ(s.preferences->snoozed_candidate,
              policy::identity(h.server.manifest("0.3.0", bytes), policy::Channel::preview, policy::kUpdateTarget));
    EXPECT_FALSE(ServiceTestPeer(service).held_package());
}

// How long the stalled package's server waits before its second piece.
constexpr auto kStall = 60s;

// Starts a download of a 1,000-byte package whose server sends the head and the first 100
// bytes, then nothing for `kStall`; returns once the request has arrived.
void start_stalled_download(ServiceHarness& h, Service& service, std::string const& package) {
    h.release("0.3.0", package);
    ASSERT_TRUE(service.check());
    auto id = *service.snapshot().candidate_id;
    ::corbelwick::test::HttpReply stalled;
    stalled.raw = {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + package.substr(0, 100), package.substr(100)};
    stalled.piece_delay = kStall;
    h.server.service.reply("GET", h.server.package_path("0.3.0"), stalled);
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::download, id));
    ASSERT_TRUE(test_support::wait_until([&] { return h.requests_to(h.server.package_path("0.3.0")) == 1; }));
}

// A cancel takes effect while the transfer waits for its next byte, not when libcurl
// next reports progress: the server sends the head and one piece, then nothing for a
// minute, and the download has ended long before that minute is over.
TEST(UpdateDownload, ACancelEndsAStalledTransferAtOnce) {
    ServiceHarness h;
    auto& service = h.start(prefs(policy::Channel::preview, false));
    auto bytes = package_bytes(1000);
    ASSERT_NO_FATAL_FAILURE(start_stalled_download(h, service, bytes));
    auto operation = service.snapshot().operation_id;
    ASSERT_TRUE(operation);
    auto cancelled_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(commands::cancel_update_download(service, *operation));
    ASSERT_TRUE(test_support::wait_until([&] { return service.snapshot().status == "available"; }))
        << service.snapshot().status;
    auto took = std::chrono::steady_clock::now() - cancelled_at;
    // Measured for the log; the product wants 100 ms, a loaded machine may take longer.
    std::cout << "the download ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the cancel\n";
    EXPECT_LT(took, kStall / 2);
    EXPECT_LT(service.snapshot().downloaded_bytes, bytes.size());
    h.join_tasks();
}

// The program's end stops a transfer as a cancel does, and the flow lets its permit go.
TEST(UpdateDownload, StoppingTheServiceEndsAStalledTransfer) {
    ServiceHarness h;
    auto& service = h.start(prefs(policy::Channel::preview, false));
    auto bytes = package_bytes(1000);
    ASSERT_NO_FATAL_FAILURE(start_stalled_download(h, service, bytes));
    service.stop();
    ASSERT_TRUE(test_support::wait_until([&] { return !service.busy().held(); }));
    EXPECT_EQ(service.snapshot().status, "available");
    h.join_tasks();
}

TEST(UpdateDownload, AReleaseWithdrawnDuringTheDownloadEndsItAtTheNextRevalidation) {
    ServiceHarness h;
    auto& service = h.start(prefs(policy::Channel::preview, false));
    auto bytes = package_bytes(100 * 100);
    auto manifest = h.release("0.3.0", bytes);
    ASSERT_TRUE(service.check());
    auto id = *service.snapshot().candidate_id;
    trickle(h, "0.3.0", bytes);
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::download, id));
    ASSERT_TRUE(progress_reported(h, service));
    manifest["corbelwick"]["distribution"] = "withdrawn";
    h.server.publish(policy::Channel::preview, manifest);
    h.clock.advance(61s);
    h.join_tasks();
    auto s = service.snapshot();
    EXPECT_EQ(s.status, "withdrawn");
    EXPECT_EQ(error_text(s.error), "UPDATE_WITHDRAWN");
    EXPECT_LT(s.downloaded_bytes, bytes.size());
    EXPECT_EQ(h.last_status_line(), status_line("withdrawn", "UPDATE_WITHDRAWN", "0.3.0"));
}

}  // namespace
}  // namespace corbelwick::updater::service
