#include "runtime/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace corbelwick::runtime {

Runtime::Runtime(unsigned event_threads, InvocationPool::Limits invocations)
    : io_(static_cast<int>(event_threads)), invocations_(invocations) {
    for (unsigned i = 0; i < event_threads; ++i)
        threads_.emplace_back([this] {
            // Runs until stopped, even while no work is queued.
            auto guard = boost::asio::make_work_guard(io_);
            io_.run();
        });
}

Runtime::~Runtime() {
    io_.stop();
    for (auto& thread : threads_) thread.join();
    invocations_.join();
}

void Runtime::after(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io_);
    timer->expires_after(std::chrono::duration_cast<boost::asio::steady_timer::duration>(delay));
    timer->async_wait([timer, task = std::move(task)](boost::system::error_code error) {
        if (!error) task();
    });
}

bool Runtime::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    // Each wait runs to the same deadline, so together they take no longer than one.
    bool invocations_ended = invocations_.wait_idle_until(deadline);
    bool commands_ended = commands_.wait_idle_until(deadline);
    bool updates_ended = updates_.wait_idle_until(deadline);
    return invocations_ended && commands_ended && updates_ended;
}

}  // namespace corbelwick::runtime
