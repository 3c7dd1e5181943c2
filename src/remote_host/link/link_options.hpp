#pragma once
// What the remote host link is given besides its local host and its runtime: timings,
// clock and trust roots. Production uses the defaults; tests shorten the timings and
// inject their own roots.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"

namespace corbelwick::remote_host {

struct LinkTimings {
    std::chrono::milliseconds heartbeat_interval{5000};  // heartbeat ticks; the first at once
    std::chrono::milliseconds lease_expiry{30000};       // silence after which a session ends
    std::chrono::milliseconds reconnect_delay{2000};     // pause after every end of a session
    std::chrono::milliseconds open_timeout{30000};       // connect, TLS and handshake together
    std::chrono::milliseconds close_timeout{5000};       // the closing handshake
    std::chrono::milliseconds write_timeout{30000};      // one frame to a peer that stops reading
};

struct LinkOptions {
    LinkTimings timings;
    // Null: the real clocks.
    std::shared_ptr<Clock const> clock;
    // PEM roots the device socket trusts instead of the system's (tests only; the
    // program itself never sets this).
    std::optional<std::string> trust_roots_pem;
};

}  // namespace corbelwick::remote_host
