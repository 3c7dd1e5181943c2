#include "remote_host/remote_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "remote_host/connection.hpp"
#include "remote_host/link/link_state.hpp"
#include "remote_host/reconnect_loop.hpp"
#include "runtime/runtime.hpp"

namespace corbelwick::remote_host {

Result<std::shared_ptr<RemoteHost>> RemoteHost::create(std::shared_ptr<local_host::Host> host,
                                                       runtime::Runtime& runtime, std::string keychain_service,
                                                       LinkOptions options) {
    auto tls = TRY(make_tls_client_context(options.trust_roots_pem));

    auto link = std::make_shared<LinkState>();
    link->host = std::move(host);
    link->timings = options.timings;
    link->clock = options.clock ? std::move(options.clock) : std::make_shared<SystemClock>();
    link->tls = std::move(tls);
    link->runtime = &runtime;
    return std::shared_ptr<RemoteHost>(new RemoteHost(std::move(keychain_service), std::move(link)));
}

RemoteHost::RemoteHost(std::string keychain_service, std::shared_ptr<LinkState> link)
    : keychain_service_(std::move(keychain_service)), link_(std::move(link)) {}

RemoteHost::~RemoteHost() { disconnect(); }

std::shared_ptr<local_host::Host> const& RemoteHost::host() const { return link_->host; }

// A start and a disconnect each change the generation, the stop flag and the status in
// one step under the status lock, so whichever raised the generation last owns all three:
// a disconnect is never undone by a start that came before it, nor the other way round.
// The generation and the flag stay atomics that the flows read without the lock.
void RemoteHost::start(Credentials credentials) {
    std::uint64_t own_generation;
    {
        std::lock_guard lock(link_->status_mutex);
        own_generation = link_->generation.fetch_add(1) + 1;
        show(credentials);
    }
    launch(std::move(credentials), own_generation);
}

bool RemoteHost::start_if_generation(Credentials credentials, std::uint64_t expected) {
    {
        std::lock_guard lock(link_->status_mutex);
        if (!link_->generation.compare_exchange_strong(expected, expected + 1)) return false;
        show(credentials);
    }
    launch(std::move(credentials), expected + 1);
    return true;
}

void RemoteHost::show(Credentials const& credentials) {
    link_->stopped.store(false);
    link_->status.device_id = credentials.id;
    link_->status.user_id = credentials.user_id;
}

void RemoteHost::launch(Credentials credentials, std::uint64_t own_generation) {
    boost::asio::co_spawn(link_->runtime->executor(), reconnect_loop(link_, std::move(credentials), own_generation),
                          boost::asio::detached);
}

void RemoteHost::disconnect() {
    {
        std::lock_guard lock(link_->status_mutex);
        link_->generation.fetch_add(1);
        link_->stopped.store(true);
        link_->status.connected = false;
        link_->status.device_id.reset();
    }
    // Outside the lock: the local host's registry has its own.
    link_->host->stop_running_operations();
}

void RemoteHost::shut_down() {
    disconnect();
    link_->sessions.wake_all();
}

bool RemoteHost::wait_sessions_ended(std::chrono::steady_clock::time_point deadline) {
    return link_->sessions.wait_empty_until(deadline);
}

RemoteStatus RemoteHost::status() const {
    std::lock_guard lock(link_->status_mutex);
    return link_->status;
}

std::uint64_t RemoteHost::generation() const { return link_->generation.load(); }

bool RemoteHost::stopped() const { return link_->stopped.load(); }

}  // namespace corbelwick::remote_host
