#include "updater/service/background.hpp"

#include "updater/policy/policy.hpp"
#include "updater/service/texts.hpp"

namespace corbelwick::updater::service {

std::chrono::seconds first_background_delay(std::uint8_t b) { return std::chrono::seconds(30 + b % 31); }
std::chrono::seconds background_period(std::uint8_t b) { return std::chrono::seconds(21600 + 3 * b); }

void background_wake(Service& service) {
    auto prefs = service.preferences();
    if (!prefs || !prefs->auto_check) return;
    auto permit = service.busy().try_take();
    if (!permit) return;
    if (auto checked = service.check(); !checked) service.fail(checked.error());
}

namespace {

void plan_wake(std::shared_ptr<Service> const& service, std::uint8_t b, std::chrono::seconds delay) {
    service->surroundings().schedule(delay, [service, b] {
        if (service->stopped()) return;
        auto started = service->surroundings().spawn([service, b] {
            background_wake(*service);
            // A period starts when the wake-up has ended.
            if (!service->stopped()) plan_wake(service, b, background_period(b));
        });
        // No thread now: the checks go on a period later.
        if (!started) plan_wake(service, b, background_period(b));
    });
}

}  // namespace

void schedule_background_checks(std::shared_ptr<Service> const& service, std::uint8_t b) {
    plan_wake(service, b, first_background_delay(b));
}

void menu(Service& service) {
    auto const title = service.surroundings().default_dialog_title();
    auto permit = service.busy().try_take();
    if (!permit) {
        service.tell(title, std::string(texts::kAlreadyRunning));
        return;
    }
    auto failed = [&](Error const& error) {
        service.fail(error);
        service.tell(std::string(texts::kSoftwareUpdate), error.message);
    };
    if (auto checked = service.check(); !checked) return failed(checked.error());

    auto after_check = service.snapshot();
    bool newer = after_check.status == statuses::kAvailable || after_check.status == statuses::kReady;
    if (auto replaceable = service.self_update(); newer && !replaceable)
        return service.tell(std::string(texts::kSoftwareUpdate), replaceable.error().message);
    if (after_check.status == statuses::kAvailable &&
        service.ask(title, texts::download_question(after_check.version.value_or(""))).value_or(false)) {
        if (!after_check.candidate_id) return failed(Error::coded(policy::codes::UPDATE_CANDIDATE_EXPIRED));
        if (auto downloaded = service.download(*after_check.candidate_id, false); !downloaded)
            return failed(downloaded.error());
    }

    auto current = service.snapshot();
    if (current.status == statuses::kUpToDate) {
        service.tell(title, std::string(texts::kUpToDate));
    } else if (current.status == statuses::kWaitingForStable) {
        service.tell(title, std::string(texts::kWaitingForStable));
    } else if (current.status == statuses::kReady) {
        if (!current.candidate_id) return failed(Error::coded(policy::codes::UPDATE_CANDIDATE_EXPIRED));
        if (auto installed = service.install(*current.candidate_id); !installed) return failed(installed.error());
    }
}

}  // namespace corbelwick::updater::service
