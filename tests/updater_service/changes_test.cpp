// The named changes of the update state, applied to a state record directly: each
// touches exactly the fields it names, and the finished download honours a cancellation
// that arrived after its last attempt.

#include "updater/service/changes.hpp"
#include "updater/service/service.hpp"
#include "updater_support/test_signer.hpp"

#include <gtest/gtest.h>

namespace corbelwick::updater::service {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<package::VerifiedPackage const> verified(std::string bytes) {
    fixtures::TestSigner signer;
    auto package = package::verify_package(signer.public_key(), signer.sign(bytes), bytes);
    EXPECT_TRUE(package);
    return std::make_shared<package::VerifiedPackage const>(std::move(*package));
}

// A download in flight: a candidate with notes, progress reported, an operation, an old error.
Inner downloading() {
    Inner inner;
    inner.candidate = Candidate{package::Release{{}, "1.2.0", "Fixes", "", "", 1200s, {}}, "id-1", "identity-1", nullptr};
    inner.snapshot.candidate_id = "id-1";
    inner.snapshot.version = "1.2.0";
    inner.snapshot.notes = "Fixes";
    inner.snapshot.status = "verifying";
    inner.snapshot.downloaded_bytes = 3;
    inner.snapshot.total_bytes = 7;
    inner.snapshot.operation_id = "op-1";
    inner.snapshot.error = Error::coded("UPDATE_NETWORK", "earlier");
    return inner;
}

TEST(UpdateChanges, AFinishedDownloadIsReadyUnlessCancelledByThen) {
    std::atomic<bool> cancel{false};
    auto inner = downloading();
    changes::finish_download(verified("package"), cancel)(inner);
    EXPECT_EQ(inner.snapshot.status, "ready");
    EXPECT_EQ(inner.snapshot.downloaded_bytes, 7u);
    EXPECT_FALSE(inner.snapshot.operation_id);
    EXPECT_FALSE(inner.snapshot.error);
    ASSERT_TRUE(inner.candidate->package);
    EXPECT_EQ(inner.candidate->package->bytes(), "package");

    // The cancel flag is read when the change runs, not when it is made.
    cancel = false;
    inner = downloading();
    auto finish = changes::finish_download(verified("package"), cancel);
    cancel = true;
    finish(inner);
    EXPECT_EQ(inner.snapshot.status, "available");
    EXPECT_EQ(inner.snapshot.downloaded_bytes, 3u) << "the last progress report stays";
    EXPECT_EQ(inner.snapshot.total_bytes, 7u);
    EXPECT_FALSE(inner.snapshot.operation_id);
    EXPECT_FALSE(inner.snapshot.error);
    EXPECT_FALSE(inner.candidate->package) << "the bytes are dropped";

    // Without a candidate the bytes have nowhere to go, but the download still ends ready.
    cancel = false;
    inner = downloading();
    inner.candidate.reset();
    changes::finish_download(verified("package"), cancel)(inner);
    EXPECT_EQ(inner.snapshot.status, "ready");
    EXPECT_FALSE(inner.candidate);
}

TEST(UpdateChanges, CandidatesComeAndGoWithTheirFields) {
    auto inner = downloading();
    inner.candidate->package = verified("old");
    changes::set_candidate(package::Release{{}, "1.3.0", std::nullopt, "", "", 1200s, {}}, "id-2", "identity-2")(inner);
    ASSERT_TRUE(inner.candidate);
    EXPECT_EQ(inner.candidate->id, "id-2");
    EXPECT_EQ(inner.candidate->identity, "identity-2");
    EXPECT_FALSE(inner.candidate->package) << "the old candidate's package went with it";
    EXPECT_EQ(inner.snapshot.candidate_id, "id-2");
    EXPECT_EQ(inner.snapshot.version, "1.3.0");
    EXPECT_FALSE(inner.snapshot.notes);
    EXPECT_EQ(inner.snapshot.downloaded_bytes, 0u);
    EXPECT_FALSE(inner.snapshot.total_bytes);
    EXPECT_EQ(inner.snapshot.status, "verifying") << "the status is the flow's to set";

    inner = downloading();
    changes::clear_candidate()(inner);
    EXPECT_FALSE(inner.candidate);
    EXPECT_FALSE(inner.snapshot.candidate_id);
    EXPECT_FALSE(inner.snapshot.version);
    EXPECT_EQ(inner.snapshot.notes, "Fixes") << "the notes outlive the candidate";
}

TEST(UpdateChanges, OperationsAndProgress) {
    auto inner = downloading();
    changes::set_operation("op-2")(inner);
    EXPECT_EQ(inner.snapshot.operation_id, "op-2");
    EXPECT_EQ(inner.snapshot.downloaded_bytes, 3u) << "an install's operation leaves the progress alone";

    changes::begin_operation("op-3")(inner);
    EXPECT_EQ(inner.snapshot.operation_id, "op-3");
    EXPECT_EQ(inner.snapshot.downloaded_bytes, 0u);
    EXPECT_FALSE(inner.snapshot.total_bytes);

    changes::report_progress(5, std::nullopt)(inner);
    EXPECT_EQ(inner.snapshot.downloaded_bytes, 5u);
    EXPECT_FALSE(inner.snapshot.total_bytes);
    changes::report_progress(6, 9)(inner);
    EXPECT_EQ(inner.snapshot.total_bytes, 9u);
    changes::reset_progress()(inner);
    EXPECT_EQ(inner.snapshot.downloaded_bytes, 0u);
    EXPECT_FALSE(inner.snapshot.total_bytes);
    EXPECT_EQ(inner.snapshot.operation_id, "op-3");

    auto channel = make_save_channel();
    inner.pending_save = std::move(channel.sender);
    changes::end_save_wait()(inner);
    EXPECT_FALSE(inner.pending_save);
    EXPECT_FALSE(inner.snapshot.operation_id);
    EXPECT_EQ(channel.receiver.wait_for(0s), SaveReceiver::Outcome::closed);

    changes::set_operation("op-4")(inner);
    changes::end_operation()(inner);
    EXPECT_FALSE(inner.snapshot.operation_id);
    EXPECT_EQ(inner.snapshot.error, Error::coded("UPDATE_NETWORK", "earlier")) << "ending an operation is not a success";

    changes::mark_checked(0)(inner);
    EXPECT_EQ(inner.snapshot.last_checked, 0u);
}

}  // namespace
}  // namespace corbelwick::updater::service
