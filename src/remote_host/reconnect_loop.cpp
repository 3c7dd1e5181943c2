#include "remote_host/reconnect_loop.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "remote_host/connection.hpp"

namespace corbelwick::remote_host {

namespace asio = boost::asio;

namespace {

// Outside the coroutine: g++ 12 mishandles lambdas written inside one.
void record_end(LinkState& link, std::uint64_t own_generation, Result<void> end) {
    link.update_status_if_current(own_generation, [&](RemoteStatus& status) {
        status.connected = false;
        status.error.reset();
        if (!end) status.error = std::move(end).error().message;
    });
}

}  // namespace

asio::awaitable<void> reconnect_loop(std::shared_ptr<LinkState> link, Credentials credentials,
                                     std::uint64_t own_generation) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        if (!link->current(own_generation)) co_return;
        auto end = co_await connection(link, credentials, own_generation);
        // A start or disconnect since: that flow owns the status, the registry and what
        // comes next.
        if (link->generation.load() != own_generation) co_return;
        // No invocation of a dead session keeps working.
        link->host->stop_running_operations();
        record_end(*link, own_generation, std::move(end));
        if (link->stopped.load()) co_return;
        pause.expires_after(link->timings.reconnect_delay);
        co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

}  // namespace corbelwick::remote_host
