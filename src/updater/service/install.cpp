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

Result<void, std::string> Service::save_handshake(std::string const& operation_id, bool& cancelled) {
    auto channel = make_save_channel();
    {
        std::lock_guard lock(state_mutex_);
        inner_.pending_save = std::move(channel.sender);  // an earlier one is dropped
    }
    auto const& emit = config_.surroundings.emit;
    if (emit) {
        if (auto sent = emit(std::string(texts::kSaveEvent), nlohmann::ordered_json{{"operationId", operation_id}}); !sent)
            return sent.error().message;
    }
    auto const& clock = *config_.clock;
    auto started = clock.monotonic_now();
    for (;;) {
        if (cancel_.load()) {
            change(changes::end_save_wait());
            status(statuses::kReady);
            cancelled = true;
            return {};
        }
        switch (channel.receiver.wait_for(std::chrono::nanoseconds(0))) {
            case SaveReceiver::Outcome::received: return channel.receiver.result();
            case SaveReceiver::Outcome::closed: return std::string(codes::UPDATE_SAVE_UNAVAILABLE);
            case SaveReceiver::Outcome::timed_out: break;
        }
        if (clock.monotonic_now() - started >= config_.timings.save_wait) return std::string(codes::UPDATE_SAVE_TIMEOUT);
        config_.sleeper->sleep_for(config_.timings.install_poll);
    }
}

Result<void, std::string> Service::install(std::string const& candidate_id) {
    auto const& clock = *config_.clock;
    auto const& timings = config_.timings;
    auto const& around = config_.surroundings;
    // Before any question, drain or save: none of them could lead anywhere.
    TRY(self_update());
    std::string identity;
    {
        std::lock_guard lock(state_mutex_);
        if (!inner_.candidate || inner_.candidate->id != candidate_id || !inner_.candidate->package)
            return std::string(codes::UPDATE_NOT_READY);
        identity = inner_.candidate->identity;
    }
    auto first = revalidate(identity, network::Operation::start(timings.revalidation_budget, clock), false);
    if (!first) return first.error().message();

    auto confirmed = ask(std::string(texts::kSoftwareUpdate), texts::install_question(snapshot().version.value_or("")));
    if (!confirmed) return std::string(codes::UPDATE_CONFIRMATION_CLOSED);
    if (!*confirmed) return {};

    reset_cancel();
    auto operation_id = new_uuid_v4();
    change(changes::set_operation(operation_id));
    status(statuses::kPreparing);

    // Held until the install ends: every way out of this function reopens admission.
    std::optional<local_host::Maintenance> maintenance;
    if (auto gate = around.local_host ? around.local_host() : std::nullopt) {
        auto drained = gate->drain();
        if (!drained) return std::string(drained.error());
        maintenance.emplace(std::move(*drained));
    }

    auto url = around.main_window_url ? around.main_window_url() : std::nullopt;
    if (!url) return std::string(codes::UPDATE_MAIN_WINDOW_MISSING);
    if (!*url) return url->error().message;
    if (path_of(**url).starts_with(kDashboardPrefix)) {
        if (!around.check_main_window) return std::string(codes::UPDATE_SAVE_STATE_UNKNOWN);
        if (auto allowed = around.check_main_window(); !allowed) return allowed.error().message;
        bool cancelled = false;
        TRY(save_handshake(operation_id, cancelled));
        if (cancelled) return {};
    } else {
        // A sign-in page holds no work to save; any other page might.
        if (!around.is_sign_in_page) return std::string(codes::UPDATE_SAVE_STATE_UNKNOWN);
        auto sign_in = around.is_sign_in_page(**url);
        if (!sign_in) return sign_in.error().message;
        if (!*sign_in) return std::string(codes::UPDATE_SAVE_STATE_UNKNOWN);
    }

    status(statuses::kWaitingForIdle);
    auto waiting_since = clock.monotonic_now();
    for (;;) {
        if (cancel_.load()) {
            status(statuses::kReady);
            change(changes::end_operation());
            return {};
        }
        if (!maintenance || maintenance->idle()) break;
        if (clock.monotonic_now() - waiting_since >= timings.idle_limit)
            return std::string(codes::UPDATE_LOCAL_TASKS_TIMEOUT);
        config_.sleeper->sleep_for(timings.install_poll);
    }

    auto last = revalidate(identity, network::Operation::start(timings.revalidation_budget, clock), true);
    if (!last && last.error().code != network::codes::UPDATE_CANCELLED) return last.error().message();
    if (cancel_.load()) {
        change(changes::end_operation());
        status(statuses::kReady);
        return {};
    }

    package::Release release;
    std::shared_ptr<package::VerifiedPackage const> bytes;
    {
        // Under one lock from the last look at the cancel flag to "installing", so no
        // cancellation can be accepted for an install that goes ahead.
        std::lock_guard lock(state_mutex_);
        auto& snapshot = inner_.snapshot;
        if (cancel_.load()) {
            snapshot.status = std::string(statuses::kReady);
            snapshot.operation_id.reset();
        } else {
            if (!snapshot.preferences) return std::string(codes::UPDATE_PREFERENCES_UNAVAILABLE);
            auto next = *snapshot.preferences;
            next.expected_version = snapshot.version;
            if (auto saved = next.save(config_.preferences_path); !saved) return saved.error().message;
            snapshot.preferences = std::move(next);
            if (!inner_.candidate) return std::string(policy::codes::UPDATE_CANDIDATE_EXPIRED);
            release = inner_.candidate->update;
            bytes = std::move(inner_.candidate->package);
            inner_.candidate->package.reset();
            if (!bytes) return std::string(codes::UPDATE_NOT_READY);
            snapshot.status = std::string(statuses::kInstalling);
            snapshot.error.reset();
        }
    }
    touch();
    // Written like every other status change, so the journal shows whether the install
    // went ahead before the program ended.
    record();
    if (!bytes) return {};  // cancelled at the last moment

    if (auto installed = config_.package->install(release, *bytes); !installed)
        return std::string(codes::UPDATE_INSTALL) + ": " + installed.error().chain.display();
    if (auto restarted = config_.package->restart(); !restarted)
        return std::string(codes::UPDATE_INSTALL) + ": " + restarted.error().chain.display();
    return {};
}

}  // namespace corbelwick::updater::service
