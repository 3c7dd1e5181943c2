#include "runtime/task_threads.hpp"

#include <system_error>
#include <thread>

namespace corbelwick::runtime {

namespace {

constexpr std::string_view kNoThread = "cannot start a thread for the task: ";

void start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace

TaskThreads::TaskThreads(ThreadStarter start)
    : start_(start ? std::move(start) : ThreadStarter(start_detached)), shared_(std::make_shared<Shared>()) {}

TaskThreads::~TaskThreads() {
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [this] { return shared_->running == 0; });
}

Result<void> TaskThreads::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->running;
    }
    // The thread holds the shared count, not this object: it may still be returning
    // after the destructor saw the count reach zero.
    auto work = std::make_shared<std::function<void()>>(std::move(task));
    auto end = [shared = shared_] {
        std::lock_guard lock(shared->mutex);
        if (--shared->running == 0) shared->idle.notify_all();
    };
    try {
        start_([work, end]() mutable {
            (*work)();
            work.reset();  // what the task holds goes before it counts as ended
            end();
        });
    } catch (std::system_error const& failure) {
        work.reset();
        end();
        return Error(std::string(kNoThread) + Error::from_os(failure.code().value()).message);
    }
    return {};
}

bool TaskThreads::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_until(lock, deadline, [this] { return shared_->running == 0; });
}

std::size_t TaskThreads::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

}  // namespace corbelwick::runtime
