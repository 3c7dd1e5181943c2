#include "updater/service/service.hpp"

#include "updater/service/texts.hpp"

#include <cstdio>

namespace corbelwick::updater::service {
namespace {

// The three refusals of the publisher's side have statuses of their own, but only as the
// bare code: a failure that says more is an ordinary failure.
std::string_view failure_status(Error const& error) {
    if (error.message == "UPDATE_WITHDRAWN") return statuses::kWithdrawn;
    if (error.message == "DISTRIBUTION_PAUSED") return statuses::kDistributionPaused;
    if (error.message == "UPDATE_CHANNEL_UNAVAILABLE") return statuses::kChannelUnavailable;
    return statuses::kFailed;
}

}  // namespace

Service::Service(ServiceConfig config, std::optional<preferences::Preferences> preferences,
                 std::optional<Error> error)
    : config_(std::move(config)),
      journal_(config_.preferences_path.parent_path() / std::string(network::kJournalFileName), *config_.clock,
               config_.journal_errors) {
    inner_.snapshot.current_version = config_.running_version.to_string();
    inner_.snapshot.preferences = std::move(preferences);
    inner_.snapshot.status = std::string(error ? statuses::kFailed : statuses::kIdle);
    inner_.snapshot.error = std::move(error);
}

Result<void> Service::self_update() const {
    if (auto replaceable = config_.package->self_replacement(); !replaceable)
        return texts::unsupported(replaceable.error().message);
    return {};
}

void Service::stop() {
    stopped_ = true;
    // A transfer, the pauses between attempts and every wait of the install look at the
    // cancel flag: raised, they end within their polling period.
    cancel_ = true;
    if (config_.sleeper) config_.sleeper->stop();
}

void Service::reset_cancel() {
    cancel_ = false;
    // A flow that begins as the program ends must not undo the stop's cancellation.
    if (stopped_.load()) cancel_ = true;
}

std::uint64_t Service::now() const {
    auto seconds = unix_seconds(config_.clock->wall_now());
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

network::RunnerServices Service::runner_services() const {
    return network::RunnerServices{*config_.clock, *config_.sleeper, config_.jitter, &stopped_};
}

Snapshot Service::snapshot() const {
    std::lock_guard lock(state_mutex_);
    return inner_.snapshot;
}

Result<preferences::Preferences> Service::preferences() const {
    auto current = snapshot();
    if (!current.preferences) return Error::coded(codes::UPDATE_PREFERENCES_UNAVAILABLE);
    return std::move(*current.preferences);
}

void Service::change(Mutation const& mutation) {
    Snapshot published;
    {
        std::lock_guard lock(state_mutex_);
        mutation(inner_);
        ++inner_.snapshot.revision;
        published = inner_.snapshot;
    }
    // The change stands whatever happens to its event: a page that is not a dashboard of
    // the trusted origin in the main window must not learn the updater's state.
    if (!surroundings().check_main_window()) return;
    (void)surroundings().emit(std::string(kUpdateEvent), published.to_json());
}

void Service::status(std::string_view status) {
    change([&](Inner& inner) {
        inner.snapshot.status = std::string(status);
        inner.snapshot.error.reset();
    });
    record();
}

void Service::fail(Error const& error) {
    automatic_ = false;
    change([&](Inner& inner) {
        inner.snapshot.status = std::string(failure_status(error));
        inner.snapshot.error = error;
        inner.snapshot.operation_id.reset();
        inner.pending_save.reset();
        if (inner.candidate) inner.candidate->package.reset();
    });
    record();
}

void Service::record() {
    auto current = snapshot();
    network::StatusLine line;
    if (current.preferences) line.channel = std::string(policy::channel_name(current.preferences->channel));
    line.current_version = current.current_version;
    line.error = current.error;
    line.status = current.status;
    line.target_version = current.version;
    journal_.write(network::status_line(line));
}

}  // namespace corbelwick::updater::service
