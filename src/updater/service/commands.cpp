#include "updater/service/commands.hpp"

#include <memory>

namespace corbelwick::updater::commands {
namespace {

Answer from(Result<void> result) {
    if (!result) return std::move(result).error();
    return nlohmann::ordered_json(nullptr);
}

Result<void> run(service::Service& service, UpdateOperation operation, std::string const& candidate_id) {
    switch (operation) {
        case UpdateOperation::check: return service.check();
        case UpdateOperation::download: return service.download(candidate_id, false);
        case UpdateOperation::install: return service.install(candidate_id);
    }
    return {};
}

}  // namespace

void run_operation(service::Service& service, UpdateOperation operation, std::string const& candidate_id) {
    if (auto outcome = run(service, operation, candidate_id); !outcome) service.fail(outcome.error());
}

Answer start(service::Service& service, UpdateOperation operation, std::optional<std::string> const& candidate_id) {
    auto permit = service.busy().try_take();
    if (!permit) return Error::coded(service::codes::UPDATE_BUSY);
    // The task owns the permit; it is released only after the failure has been recorded.
    auto held = std::make_shared<std::optional<service::BusyPermit>>(std::move(permit));
    // The task shares the service, which the program's end may otherwise release while
    // the task still runs. A service not held by reference count (tests) must outlive it.
    auto owner = service.weak_from_this().lock();
    auto started = service.surroundings().spawn([&service, owner, held, operation, id = candidate_id.value_or("")] {
        run_operation(service, operation, id);
        held->reset();
    });
    // Unrun, the task has let the permit go: nothing started, nothing to record.
    if (!started) return std::move(started).error();
    return nlohmann::ordered_json(nullptr);
}

Answer cancel_update_download(service::Service& service, std::string const& operation_id) {
    return from(service.cancel_operation(operation_id));
}

Answer acknowledge_update_save(service::Service& service, std::string const& operation_id,
                               std::optional<std::string> const& error) {
    return from(service.acknowledge_save(operation_id, error));
}

Answer set_update_preferences(service::Service& service, policy::Channel channel, bool auto_check,
                              bool auto_download) {
    return from(service.set_preferences(channel, auto_check, auto_download));
}

Answer snooze_update(service::Service& service, std::string const& candidate_id) {
    return from(service.snooze(candidate_id));
}

Answer get_update_state(service::Service& service) {
    return service.snapshot().to_json();
}

}  // namespace corbelwick::updater::commands
