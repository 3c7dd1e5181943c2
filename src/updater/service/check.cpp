// The update check: is a newer release offered on the user's channel? A newer one
// becomes the candidate, and the automatic download starts when the preferences allow.
#include "updater/service/service.hpp"

#include "common/uuid.hpp"
#include "updater/policy/policy.hpp"

namespace corbelwick::updater::service {
namespace {

using network::Failure;

// The metadata and plugin_check phases share these numbers.
constexpr std::chrono::seconds kRequestTimeout{15};
constexpr std::chrono::seconds kBaseDelay{1};
constexpr std::uint32_t kAttempts = 3;

}  // namespace

Result<nlohmann::json, Failure> Service::metadata(network::Operation const& operation, bool with_cancel) {
    auto prefs = preferences();
    if (!prefs) return Failure::of(prefs.error());
    return network::fetch_manifest_with_retries(config_.manifests, prefs->channel, operation, &journal_,
                                                with_cancel ? &cancel_ : nullptr, runner_services());
}

Result<void, Failure> Service::revalidate(std::string const& identity, network::Operation const& parent,
                                          bool cancellable) {
    auto child = parent.child(config_.timings.revalidation_budget, *config_.clock);
    auto manifest = TRY(metadata(child, cancellable));
    auto prefs = preferences();
    if (!prefs) return Failure::of(prefs.error());
    auto required = policy::require_identity(manifest, prefs->channel, policy::kUpdateTarget, identity,
                                             config_.manifests.origin);
    if (!required) return Failure::of(required.error());
    return {};
}

Result<void> Service::check() {
    auto const& origin = config_.manifests.origin;
    status(statuses::kChecking);
    auto operation = network::Operation::start(config_.timings.check_budget, *config_.clock);

    auto manifest = TRY(metadata(operation, false));
    auto prefs = TRY(preferences());
    auto version = TRY(policy::validate(manifest, prefs.channel, origin));
    change(changes::mark_checked(now()));

    if (!(version > config_.running_version)) {
        change(changes::clear_candidate());
        bool stable_pre_release = prefs.channel == policy::Channel::stable && !config_.running_version.prerelease.empty();
        status(stable_pre_release ? statuses::kWaitingForStable : statuses::kUpToDate);
        return {};
    }

    auto identity = policy::identity(manifest, prefs.channel, policy::kUpdateTarget);
    if (prefs.snoozed_candidate && *prefs.snoozed_candidate != identity) {
        prefs.snoozed_candidate.reset();
        prefs.snoozed_until = 0;
        TRY(prefs.save(config_.preferences_path));
        change(changes::replace_preferences(prefs));
    }

    std::optional<bool> held_with_package;
    {
        std::lock_guard lock(state_mutex_);
        if (inner_.candidate && inner_.candidate->identity == identity)
            held_with_package = inner_.candidate->package != nullptr;
    }
    if (held_with_package) {
        status(*held_with_package ? statuses::kReady : statuses::kAvailable);
    } else {
        package::ClientSettings settings;
        settings.public_key = config_.public_key;
        settings.target = std::string(policy::kUpdateTarget);
        settings.endpoints = {policy::endpoint(prefs.channel, origin)};
        settings.headers = {{"Cache-Control", "no-cache"}};
        settings.options = package::package_client_options();
        auto client = config_.package->client(std::move(settings));
        if (!client) return Error::coded(codes::UPDATE_CLIENT_BUILD_FAILED);

        network::RequestPolicy policy{kRequestTimeout, kBaseDelay, kAttempts, &journal_, operation,
                                      network::phases::kPluginCheck, nullptr};
        auto found = TRY(network::run<std::optional<package::Release>>(
            policy, runner_services(),
            [&](network::AttemptContext const& context) -> Result<std::optional<package::Release>, Failure> {
                auto checked = (*client)->check([&] { return context.should_stop(); });
                if (!checked) return network::package_failure(checked.error());
                return std::move(*checked);
            }));
        if (!found) return Error::coded(policy::codes::UPDATE_CANDIDATE_EXPIRED);
        auto release = std::move(*found);
        TRY(policy::validate(release.raw, prefs.channel, origin));
        TRY(policy::active(release.raw));
        if (policy::identity(release.raw, prefs.channel, policy::kUpdateTarget) != identity)
            return Error::coded(policy::codes::UPDATE_CANDIDATE_EXPIRED);

        change(changes::set_candidate(std::move(release), new_uuid_v4(), identity));
        status(statuses::kAvailable);
    }

    auto current = snapshot();
    bool snoozed = prefs.snoozed_candidate == identity && prefs.snoozed_until > now();
    if (current.status != statuses::kAvailable || !prefs.auto_download || snoozed) return {};
    // The newer version stays on show; fetching what this copy cannot install is not.
    if (!self_update()) return {};
    auto candidate_id = snapshot().candidate_id;
    if (!candidate_id) return Error::coded(policy::codes::UPDATE_CANDIDATE_EXPIRED);
    return download(*candidate_id, true);
}

}  // namespace corbelwick::updater::service
