#pragma once
// What the remote host link is given besides its local host and its runtime: timings,
// clock, trust roots and the dispatch into the local host. Production uses the defaults; tests
// shorten the timings and inject their own roots and dispatch.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "local_host/host_error.hpp"
#include "local_host/invocation.hpp"

namespace corbelwick::local_host {
class LocalHost;
}

namespace corbelwick::remote_host {


struct LinkTimings {
    std::chrono::milliseconds heartbeat_interval{5000};  // heartbeat ticks; the first at once
    std::chrono::milliseconds lease_expiry{30000};       // silence after which a session ends
    std::chrono::milliseconds reconnect_delay{2000};     // pause after every end of a session
    std::chrono::milliseconds open_timeout{30000};       // connect, TLS and handshake together
    std::chrono::milliseconds close_timeout{5000};       // the closing handshake
    std::chrono::milliseconds write_timeout{30000};      // one frame to a peer that stops reading
};

// Stands in for LocalHost::dispatch of one admitted invocation on a blocking thread
// (tests: to hold, count or answer calls).
using Dispatch = std::function<local_host::HostResult<nlohmann::json>(local_host::LocalHost& host,
                                                                      local_host::Invocation const& call)>;

struct LinkOptions {
    LinkTimings timings;
    // Null: the real clocks.
    std::shared_ptr<Clock const> clock;
    // PEM roots the device socket trusts instead of the system's (tests only; the
    // program itself never sets this).
    std::optional<std::string> trust_roots_pem;
    // Null: LocalHost::dispatch.
    Dispatch dispatch;
};

}  // namespace corbelwick::remote_host
