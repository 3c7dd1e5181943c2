// The download of the candidate's package: revalidated before each attempt, every
// minute during it and after the last byte, held within the size limit, verified by
// the package, and kept in memory for the install.
#include "updater/service/service.hpp"

#include "updater/policy/policy.hpp"

#include <limits>

namespace corbelwick::updater::service {
namespace {

using network::Failure;
using std::chrono::steady_clock;

constexpr std::chrono::seconds kPackageBaseDelay{1};
constexpr std::uint32_t kPackageAttempts = 2;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Result<void> Service::download(std::string const& candidate_id, bool automatic) {
    // A package this copy could never install is not fetched.
    TRY(self_update());
    package::Release release;
    std::string identity;
    {
        std::lock_guard lock(state_mutex_);
        if (!inner_.candidate || inner_.candidate->id != candidate_id)
            return Error::coded(policy::codes::UPDATE_CANDIDATE_EXPIRED);
        release = inner_.candidate->update;
        identity = inner_.candidate->identity;
    }
    if (!automatic) {
        // The user asked for this candidate: whatever was snoozed no longer holds.
        std::lock_guard lock(state_mutex_);
        if (!inner_.snapshot.preferences) return Error::coded(codes::UPDATE_PREFERENCES_UNAVAILABLE);
        auto next = *inner_.snapshot.preferences;
        next.snoozed_candidate.reset();
        next.snoozed_until = 0;
        TRY(next.save(config_.preferences_path));
        inner_.snapshot.preferences = std::move(next);
    }

    auto const& timings = config_.timings;
    auto const& clock = *config_.clock;
    auto operation = network::Operation::start(timings.download_budget, clock);
    reset_cancel();
    automatic_ = automatic;
    change(changes::begin_operation(operation.id));
    status(statuses::kDownloading);
    release.download_timeout = timings.download_budget;

    network::RequestPolicy policy{timings.download_budget, kPackageBaseDelay, kPackageAttempts, &journal_, operation,
                                  network::phases::kPackage, &cancel_};
    auto attempt = [&](network::AttemptContext const& context)
        -> Result<std::shared_ptr<package::VerifiedPackage const>, Failure> {
        TRY(revalidate(identity, operation, true));
        change(changes::reset_progress());
        status(statuses::kDownloading);

        bool too_large = false;
        std::uint64_t received = 0;
        auto last_progress = clock.monotonic_now();
        auto last_revalidation = clock.monotonic_now();
        std::optional<Failure> revalidation_failure;
        package::DownloadCallbacks callbacks;
        callbacks.max_bytes = timings.package_size_limit;
        callbacks.chunk = [&](std::size_t piece, std::optional<std::uint64_t> total) {
            received = saturating_add(received, piece);
            if (received > timings.package_size_limit || (total && *total > timings.package_size_limit))
                too_large = true;
            if (clock.monotonic_now() - last_progress >= timings.progress_interval) {
                change(changes::report_progress(received, total));
                last_progress = clock.monotonic_now();
            }
        };
        callbacks.finish = [&] { status(statuses::kVerifying); };
        // Asked between pieces and while the transfer waits: the package's tick.
        auto stop = [&] {
            if (context.should_stop() || too_large) return true;
            auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic_now() - last_revalidation);
            if (since >= timings.revalidation_interval) {
                auto still = revalidate(identity, operation, true);
                last_revalidation = clock.monotonic_now();
                if (!still) {
                    revalidation_failure = std::move(still).error();
                    return true;
                }
            }
            return false;
        };
        auto downloaded = config_.package->download(release, callbacks, stop);
        if (revalidation_failure) return std::move(*revalidation_failure);
        if (too_large) return Failure::terminal(network::UPDATE_PACKAGE_TOO_LARGE);
        if (!downloaded) return network::package_failure(downloaded.error());
        if (downloaded->size() > timings.package_size_limit) return Failure::terminal(network::UPDATE_PACKAGE_TOO_LARGE);
        TRY(revalidate(identity, operation, true));
        return std::make_shared<package::VerifiedPackage const>(std::move(*downloaded));
    };
    auto outcome = network::run<std::shared_ptr<package::VerifiedPackage const>>(policy, runner_services(), attempt);
    automatic_ = false;

    if (outcome) {
        change(changes::finish_download(std::move(*outcome), cancel_));
        record();
        return {};
    }
    if (outcome.error().code == network::codes::UPDATE_CANCELLED) {
        status(statuses::kAvailable);
        change(changes::end_operation());
        return {};
    }
    return std::move(outcome).error();
}

}  // namespace corbelwick::updater::service
