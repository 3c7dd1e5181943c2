#pragma once
// The asynchronous runtime of the link: an io_context run by a few threads for the
// reconnect loop, the socket sessions and the invocation tasks, and a separate pool of
// blocking threads for local-host work, so a long command never holds up a socket.
//
// Destruction stops the event loop, waits for running blocking jobs to return, then
// destroys the work still queued (coroutines that were waiting release what they hold).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace corbelwick::remote_host {

class Runtime {
public:
    explicit Runtime(unsigned event_threads = 2, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    boost::asio::thread_pool& blocking() { return blocking_; }

private:
    boost::asio::io_context io_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
};

}  // namespace corbelwick::remote_host
