// The updater's questions to the user: native dialogs shown without blocking, whose
// answers come back through a one-shot reply.
#include "updater/service/service.hpp"

#include <condition_variable>

namespace corbelwick::updater::service {
namespace {

// How often an unanswered question looks whether the program is ending.
constexpr std::chrono::milliseconds kStopPollPeriod{50};

// The reply of one dialog. The callback holds the only owner of `Pending`; when the
// dialog drops the callback unanswered, `Pending` dies and closes the reply.
struct Reply {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> answer;
    bool closed = false;
};

struct Pending {
    // Made in place only: a copy's end would close the reply while the dialog still shows.
    explicit Pending(std::shared_ptr<Reply> r) : reply(std::move(r)) {}
    Pending(Pending const&) = delete;
    Pending& operator=(Pending const&) = delete;
    std::shared_ptr<Reply> reply;
    ~Pending() {
        std::lock_guard lock(reply->mutex);
        reply->closed = true;
        reply->changed.notify_all();
    }
};

}  // namespace

std::optional<bool> Service::ask(std::string const& title, std::string const& message) {
    auto reply = std::make_shared<Reply>();
    auto pending = std::make_shared<Pending>(reply);
    surroundings().dialog(title, message, DialogButtons::ok_cancel, [pending](bool ok) {
        std::lock_guard lock(pending->reply->mutex);
        if (!pending->reply->answer) pending->reply->answer = ok;
        pending->reply->changed.notify_all();
    });
    pending.reset();
    std::unique_lock lock(reply->mutex);
    // The program ending counts as no answer; its dialog goes with the process.
    while (!reply->changed.wait_for(lock, kStopPollPeriod, [&] { return reply->answer || reply->closed; }))
        if (stopped_.load()) return std::nullopt;
    return reply->answer;
}

void Service::tell(std::string const& title, std::string const& message) {
    surroundings().dialog(title, message, DialogButtons::ok, [](bool) {});
}

}  // namespace corbelwick::updater::service
