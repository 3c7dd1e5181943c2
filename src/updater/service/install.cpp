// The install: confirmed by the user, after the local host has stopped taking work and
// the page has saved, with the release still offered; then the program restarts.
#include "updater/service/service.hpp"

#include "common/url/url.hpp"
#include "common/uuid.hpp"
#include "updater/policy/policy.hpp"
#include "updater/service/texts.hpp"

namespace corbelwick::updater::service {
namespace {

constexpr std::string_view kDashboardPrefix = "/dashboard";

std::string path_of(std::string const& url) {
    auto parsed = Url::parse(url);
    return parsed ? std::string(parsed->pathname()) : std::string();
}

}  // namespace

Result<void> Service::install(std::string const& candidate_id) {
    // Before any question, drain or save: none of them could lead anywhere.
    TRY(self_update());
    auto identity = downloaded_identity(candidate_id);
    if (!identity) return Error::coded(codes::UPDATE_NOT_READY);
    auto const& clock = *config_.clock;
    TRY(revalidate(*identity, network::Operation::start(config_.timings.revalidation_budget, clock), false)
            );

    auto confirmed = ask(std::string(texts::kSoftwareUpdate), texts::install_question(snapshot().version.value_or("")));
    if (!confirmed) return Error::coded(codes::UPDATE_CONFIRMATION_CLOSED);
    if (!*confirmed) return {};

    reset_cancel();
    auto operation_id = new_uuid_v4();
    change(changes::set_operation(operation_id));
    status(statuses::kPreparing);
    // Held until the install ends: every way out of this function reopens admission.
    auto maintenance = TRY(drain_local_host());
    if (TRY(save_open_work(operation_id)) == Step::cancelled) return {};
    if (TRY(wait_for_idle(maintenance)) == Step::cancelled) return {};
    if (TRY(last_revalidation(*identity)) == Step::cancelled) return {};
    auto installable = TRY(begin_installing());
    if (!installable) return {};  // cancelled at the last moment
    return replace_and_restart(*installable);
}

// The candidate's identity when `candidate_id` names it and its package is downloaded.
std::optional<std::string> Service::downloaded_identity(std::string const& candidate_id) {
    std::lock_guard lock(state_mutex_);
    if (!inner_.candidate || inner_.candidate->id != candidate_id || !inner_.candidate->package) return std::nullopt;
    return inner_.candidate->identity;
}

// The local host stops taking work; none when there is no local host.
Result<std::optional<local_host::Maintenance>> Service::drain_local_host() {
    auto gate = surroundings().local_host();
    if (!gate) return std::optional<local_host::Maintenance>();
    auto drained = gate->drain();
    if (!drained) return std::move(drained).error();
    return std::optional<local_host::Maintenance>(std::move(*drained));
}

// A dashboard page saves its work before the program ends; a sign-in page holds none;
// any other page might, so the install goes no further.
Result<Service::Step> Service::save_open_work(std::string const& operation_id) {
    auto url = TRY(surroundings().main_window_url());
    if (!url) return Error::coded(codes::UPDATE_MAIN_WINDOW_MISSING);
    if (path_of(*url).starts_with(kDashboardPrefix)) {
        TRY(surroundings().check_main_window());
        return save_handshake(operation_id);
    }
    if (!TRY(surroundings().is_sign_in_page(*url))) return Error::coded(codes::UPDATE_SAVE_STATE_UNKNOWN);
    return Step::go_on;
}

// Asks the page to save and waits for its acknowledgement (acknowledge_save).
Result<Service::Step> Service::save_handshake(std::string const& operation_id) {
    auto channel = make_save_channel();
    {
        std::lock_guard lock(state_mutex_);
        inner_.pending_save = std::move(channel.sender);  // an earlier one is dropped
    }
    TRY(surroundings().emit(std::string(texts::kSaveEvent), nlohmann::ordered_json{{"operationId", operation_id}}));
    auto const& clock = *config_.clock;
    auto started = clock.monotonic_now();
    for (;;) {
        if (cancel_.load()) {
            change(changes::end_save_wait());
            status(statuses::kReady);
            return Step::cancelled;
        }
        switch (channel.receiver.wait_for(std::chrono::nanoseconds(0))) {
            case SaveReceiver::Outcome::received:
                TRY(channel.receiver.result());
                return Step::go_on;
            case SaveReceiver::Outcome::closed: return Error::coded(codes::UPDATE_SAVE_UNAVAILABLE);
            case SaveReceiver::Outcome::timed_out: break;
        }
        if (clock.monotonic_now() - started >= config_.timings.save_wait) return Error::coded(codes::UPDATE_SAVE_TIMEOUT);
        config_.sleeper->sleep_for(config_.timings.install_poll);
    }
}

// The local host's tasks under way end before the program does.
Result<Service::Step> Service::wait_for_idle(std::optional<local_host::Maintenance> const& maintenance) {
    auto const& clock = *config_.clock;
    status(statuses::kWaitingForIdle);
    auto waiting_since = clock.monotonic_now();
    for (;;) {
        if (cancel_.load()) {
            status(statuses::kReady);
            change(changes::end_operation());
            return Step::cancelled;
        }
        if (!maintenance || maintenance->idle()) return Step::go_on;
        if (clock.monotonic_now() - waiting_since >= config_.timings.idle_limit)
            return Error::coded(codes::UPDATE_LOCAL_TASKS_TIMEOUT);
        config_.sleeper->sleep_for(config_.timings.install_poll);
    }
}

// The release is still offered after the waits; the user may cancel during this look.
Result<Service::Step> Service::last_revalidation(std::string const& identity) {
    auto last = revalidate(identity, network::Operation::start(config_.timings.revalidation_budget, *config_.clock), true);
    if (!last && last.error().code != network::codes::UPDATE_CANCELLED) return std::move(last).error();
    if (cancel_.load()) {
        change(changes::end_operation());
        status(statuses::kReady);
        return Step::cancelled;
    }
    return Step::go_on;
}

// The expected version saved and the package taken for the install, or none when
// cancelled at the last moment. Under one lock from the last look at the cancel flag to
// "installing", so no cancellation can be accepted for an install that goes ahead.
Result<std::optional<Service::Installable>> Service::begin_installing() {
    std::optional<Installable> taken;
    {
        std::lock_guard lock(state_mutex_);
        auto& snapshot = inner_.snapshot;
        if (cancel_.load()) {
            snapshot.status = std::string(statuses::kReady);
            snapshot.operation_id.reset();
        } else {
            if (!snapshot.preferences) return Error::coded(codes::UPDATE_PREFERENCES_UNAVAILABLE);
            auto next = *snapshot.preferences;
            next.expected_version = snapshot.version;
            TRY(next.save(config_.preferences_path));
            snapshot.preferences = std::move(next);
            if (!inner_.candidate) return Error::coded(policy::codes::UPDATE_CANDIDATE_EXPIRED);
            taken = Installable{inner_.candidate->update, std::move(inner_.candidate->package)};
            inner_.candidate->package.reset();
            if (!taken->bytes) return Error::coded(codes::UPDATE_NOT_READY);
            snapshot.status = std::string(statuses::kInstalling);
            snapshot.error.reset();
        }
    }
    touch();
    // Written like every other status change, so the journal shows whether the install
    // went ahead before the program ended.
    record();
    return taken;
}

// The new image in place of the running one, then the restart by the Quit road.
Result<void> Service::replace_and_restart(Installable const& installable) {
    auto failed = [](package::PackageError const& error) {
        return Error::coded(codes::UPDATE_INSTALL, error.chain.display());
    };
    if (auto installed = config_.package->install(installable.release, *installable.bytes); !installed)
        return failed(installed.error());
    if (auto restarted = config_.package->restart(); !restarted) return failed(restarted.error());
    return {};
}

}  // namespace corbelwick::updater::service
