#include "remote_host/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

namespace corbelwick::remote_host {

Runtime::Runtime(unsigned event_threads, unsigned blocking_threads)
    : io_(static_cast<int>(event_threads)), blocking_(blocking_threads) {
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
    blocking_.join();
}

}  // namespace corbelwick::remote_host
