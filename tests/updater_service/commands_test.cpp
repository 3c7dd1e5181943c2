#include "service_harness.hpp"

namespace corbelwick::updater::service {
namespace {

using namespace testing_support;

TEST(UpdateCommands, OneOperationAtATime) {
    ServiceHarness h;
    auto& service = h.start();
    auto held = service.busy().try_take();
    ASSERT_TRUE(held);
    using commands::UpdateOperation;
    for (auto operation : {UpdateOperation::check, UpdateOperation::download, UpdateOperation::install}) {
        auto answer = commands::start(service, operation, "id");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, "UPDATE_BUSY");
    }
    auto prefs = commands::set_update_preferences(service, policy::Channel::preview, true, false);
    ASSERT_FALSE(prefs);
    EXPECT_EQ(prefs.error().message, "UPDATE_BUSY");
    held.reset();
    // A stale candidate: the command answers null at once, the download fails in the state.
    auto started = commands::start(service, commands::UpdateOperation::download, "stale");
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, nullptr);
    h.join_tasks();
    EXPECT_EQ(service.snapshot().status, "failed");
    EXPECT_EQ(error_text(service.snapshot().error), "UPDATE_CANDIDATE_EXPIRED");
    EXPECT_FALSE(service.busy().held());
    auto state = commands::get_update_state(service);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["error"], "UPDATE_CANDIDATE_EXPIRED");
}

// Without a thread for it the operation fails at once with why; nothing has started,
// and the permit is free for the next try.
TEST(UpdateCommands, AnOperationWithoutAThreadFailsAtOnceAndHoldsNothing) {
    ServiceHarness h;
    auto& service = h.start();
    h.desktop->spawn_failure = "cannot start a thread for the task: Resource temporarily unavailable";
    auto before = service.snapshot();
    auto answer = commands::start(service, commands::UpdateOperation::check, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, *h.desktop->spawn_failure);
    EXPECT_FALSE(service.busy().held());
    EXPECT_EQ(service.snapshot().revision, before.revision);
    EXPECT_EQ(service.snapshot().status, before.status);

    h.desktop->spawn_failure.reset();
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::check, std::nullopt));
    h.join_tasks();
    EXPECT_NE(service.snapshot().revision, before.revision);
    EXPECT_FALSE(service.busy().held());
}

TEST(UpdateCommands, PreferencesChangesSaveFirstAndAChannelChangeStartsOver) {
    ServiceHarness h;
    auto& service = h.start();
    ServiceTestPeer peer(service);
    peer.change([](Inner& inner) {
        inner.candidate = Candidate{{}, "id-1", "identity", nullptr};
        inner.snapshot.candidate_id = "id-1";
        inner.snapshot.version = "1.0.0";
        inner.snapshot.notes = "notes";
        inner.snapshot.status = "available";
        inner.snapshot.error = Error::coded("UPDATE_HTTP_503");
        inner.snapshot.last_checked = 42;
        inner.snapshot.preferences->snoozed_candidate = "identity";
        inner.snapshot.preferences->snoozed_until = 99;
    });
    auto revision = service.snapshot().revision;
    ASSERT_TRUE(commands::set_update_preferences(service, policy::Channel::preview, false, true));
    auto same = service.snapshot();
    EXPECT_EQ(same.revision, revision + 1);
    EXPECT_EQ(same.candidate_id, "id-1");
    EXPECT_EQ(same.preferences->snoozed_until, 99u);
    EXPECT_FALSE(same.preferences->auto_check);
    auto file = preferences::parse_preferences(test_support::read_all(h.dir / "config/updater-preferences.json"));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, *same.preferences);

    ASSERT_TRUE(commands::set_update_preferences(service, policy::Channel::stable, true, true));
    auto changed = service.snapshot();
    EXPECT_EQ(changed.status, "idle");
    EXPECT_FALSE(changed.candidate_id);
    EXPECT_FALSE(changed.version);
    EXPECT_FALSE(changed.notes);
    EXPECT_EQ(error_text(changed.error), "UPDATE_HTTP_503");
    EXPECT_EQ(changed.last_checked, 42u);
    EXPECT_FALSE(changed.preferences->snoozed_candidate);
    EXPECT_EQ(changed.preferences->snoozed_until, 0u);

    // A save that fails changes neither the file nor the state.
    std::filesystem::remove(h.dir / "config/updater-preferences.json");
    h.dir.mkdir("config/updater-preferences.json");
    auto refused = commands::set_update_preferences(service, policy::Channel::preview, true, true);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("UPDATE_PREFERENCES_WRITE_FAILED: ")) << refused.error().message;
    EXPECT_EQ(service.snapshot(), changed);
    EXPECT_FALSE(service.busy().held());
}

TEST(UpdateCommands, DuringADownloadOnlyTheSameChannelMayBeSet) {
    ServiceHarness h;
    auto& service = h.start();
    ServiceTestPeer peer(service);
    peer.status(statuses::kDownloading);
    auto permit = service.busy().try_take();
    peer.set_automatic(true);
    ASSERT_TRUE(commands::set_update_preferences(service, policy::Channel::preview, true, true));
    EXPECT_FALSE(peer.cancelled());
    ASSERT_TRUE(commands::set_update_preferences(service, policy::Channel::preview, true, false));
    EXPECT_TRUE(peer.cancelled());  // an automatic download ends when it is switched off
    auto other = commands::set_update_preferences(service, policy::Channel::stable, true, true);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "UPDATE_BUSY");

    peer.set_cancelled(false);
    peer.set_automatic(false);
    ASSERT_TRUE(commands::set_update_preferences(service, policy::Channel::preview, true, false));
    EXPECT_FALSE(peer.cancelled());  // a download the user started goes on
}

TEST(UpdateCommands, CancelAndSnooze) {
    ServiceHarness h;
    auto& service = h.start();
    ServiceTestPeer peer(service);
    h.clock.set_wall(from_unix_seconds(1767225600));
    peer.change([](Inner& inner) {
        inner.candidate = Candidate{{}, "id-1", "the identity", nullptr};
        inner.snapshot.candidate_id = "id-1";
        inner.snapshot.operation_id = "op-1";
        inner.snapshot.status = "installing";
    });
    struct Case {
        std::string operation;
        std::string status;
        std::string answer;  // empty: success
    };
    Case const cases[] = {
        {"op-1", "installing", "UPDATE_NOT_CANCELLABLE"}, {"op-2", "downloading", "UPDATE_NOT_CANCELLABLE"},
        {"op-1", "ready", "UPDATE_NOT_CANCELLABLE"},      {"op-1", "preparing", ""},
        {"op-1", "waitingForIdle", ""},                   {"op-1", "verifying", ""},
        {"op-1", "downloading", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status + " " + c.operation);
        peer.set_cancelled(false);
        peer.change([&](Inner& inner) { inner.snapshot.status = c.status; });
        auto answer = commands::cancel_update_download(service, c.operation);
        EXPECT_EQ(answer ? "" : answer.error().message, c.answer);
        EXPECT_EQ(peer.cancelled(), c.answer.empty());
    }
    // The cancelled download's candidate is snoozed for a day; an install's is not.
    auto prefs = service.snapshot().preferences;
    EXPECT_EQ(prefs->snoozed_candidate, "the identity");
    EXPECT_EQ(prefs->snoozed_until, 1767225600u + 86400u);

    auto wrong = commands::snooze_update(service, "id-2");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "UPDATE_CANDIDATE_EXPIRED");
    h.clock.set_wall(from_unix_seconds(-100));
    ASSERT_TRUE(commands::snooze_update(service, "id-1"));
    EXPECT_EQ(service.snapshot().preferences->snoozed_until, 86400u);
}

TEST(UpdateCommands, AcknowledgingTheSave) {
    ServiceHarness h;
    auto& service = h.start();
    ServiceTestPeer peer(service);
    auto expect = [&](std::string const& op, std::optional<std::string> error, std::string const& answer) {
        auto got = commands::acknowledge_update_save(service, op, error);
        EXPECT_EQ(got ? "" : got.error().message, answer);
    };
    expect("op-1", std::nullopt, "UPDATE_OPERATION_EXPIRED");
    peer.change([](Inner& inner) { inner.snapshot.operation_id = "op-1"; });
    expect("op-1", std::nullopt, "UPDATE_SAVE_NOT_PENDING");

    struct Case {
        std::optional<std::string> error;
        std::optional<std::string> received;  // none: success
    };
    Case const cases[] = {{std::nullopt, std::nullopt}, {"disk full", "UPDATE_SAVE_FAILED: disk full"}, {"", "UPDATE_SAVE_FAILED: "}};
    for (auto const& c : cases) {
        auto channel = make_save_channel();
        peer.change([&](Inner& inner) { inner.pending_save = std::move(channel.sender); });
        auto revision = service.snapshot().revision;
        expect("op-2", c.error, "UPDATE_OPERATION_EXPIRED");
        expect("op-1", c.error, "");
        EXPECT_EQ(service.snapshot().revision, revision);  // no change, no event
        ASSERT_EQ(channel.receiver.wait_for(0s), SaveReceiver::Outcome::received);
        auto const& result = channel.receiver.result();
        EXPECT_EQ(result ? std::optional<std::string>() : std::optional(result.error().message), c.received);
        expect("op-1", c.error, "UPDATE_SAVE_NOT_PENDING");
    }
    // The install stopped waiting: its receiving end is gone.
    {
        auto channel = make_save_channel();
        peer.change([&](Inner& inner) { inner.pending_save = std::move(channel.sender); });
        { auto gone = std::move(channel.receiver); }
        expect("op-1", std::nullopt, "UPDATE_OPERATION_EXPIRED");
    }
}

}  // namespace
}  // namespace corbelwick::updater::service
