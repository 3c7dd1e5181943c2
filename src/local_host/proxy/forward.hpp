#pragma once
// The connection handler as the proxy's own threads run it: like the public `forward`,
// and reachable by the proxy's stop through `tracker`.

#include "local_host/proxy/connection_tracker.hpp"
#include "local_host/proxy/egress_proxy.hpp"

namespace corbelwick::local_host::proxy {

HostResult<void> forward(UniqueFd client, ProxyOptions const& options, ConnectionTracker& tracker);

}  // namespace corbelwick::local_host::proxy
