#include "remote_host/task_threads.hpp"

#include <system_error>
#include <thread>

namespace corbelwick::remote_host {

TaskThreads::TaskThreads() : shared_(std::make_shared<Shared>()) {}

TaskThreads::~TaskThreads() {
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [this] { return shared_->running == 0; });
}

void TaskThreads::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->running;
    }
    // The thread holds the shared count, not this object: it may still be returning
    // after the destructor saw the count reach zero.
    auto work = std::make_shared<std::function<void()>>(std::move(task));
    auto body = [shared = shared_, work]() mutable {
        (*work)();
        work.reset();  // what the task holds goes before it counts as ended
        std::lock_guard lock(shared->mutex);
        if (--shared->running == 0) shared->idle.notify_all();
    };
    try {
        std::thread(body).detach();
    } catch (std::system_error const&) {
        body();
    }
}

bool TaskThreads::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_until(lock, deadline, [this] { return shared_->running == 0; });
}

std::size_t TaskThreads::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

}  // namespace corbelwick::remote_host
