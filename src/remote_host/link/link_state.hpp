#pragma once
// The state every flow of the link shares with the remote host: the local host, the
// status, the stop flag and the generation counter. Flows hold
// it by reference count and live on after a disconnect until they notice it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "local_host/host.hpp"
#include "remote_host/link/link_options.hpp"
#include "remote_host/link/remote_status.hpp"
#include "remote_host/link/session_roster.hpp"

namespace corbelwick::runtime {
class Runtime;
}

namespace corbelwick::remote_host {

class TlsClientContext;

struct LinkState {
    std::shared_ptr<local_host::Host> host;
    // Guarded by status_mutex; held for one copy or assignment, never across a wait.
    std::mutex status_mutex;
    RemoteStatus status;
    std::atomic<bool> stopped{false};
    std::atomic<std::uint64_t> generation{0};

    LinkTimings timings;
    std::shared_ptr<Clock const> clock;
    std::shared_ptr<TlsClientContext> tls;
    // The open socket sessions, so the end of the program can close them at once.
    SessionRoster sessions;
    // Not owned: the runtime outlives every flow that runs on it.
    runtime::Runtime* runtime = nullptr;

    // True while a flow started with `own_generation` is still wanted.
    bool current(std::uint64_t own_generation) const {
        return !stopped.load() && generation.load() == own_generation;
    }

    // Applies `change` to the status only while the flow is current, deciding under the
    // status lock: a start or disconnect raises the generation under that lock, so a
    // stale flow can never overwrite what the start or disconnect wrote.
    template <class Change>
    void update_status_if_current(std::uint64_t own_generation, Change&& change) {
        std::lock_guard lock(status_mutex);
        if (current(own_generation)) change(status);
    }
};

}  // namespace corbelwick::remote_host
