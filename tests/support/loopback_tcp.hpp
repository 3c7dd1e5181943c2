#pragma once
// Plain TCP on 127.0.0.1, for the tests and benchmarks that put a server of their own
// behind the code they measure.

#include <cstdint>

#include "common/unique_fd.hpp"

namespace corbelwick::test_support {

// A blocking connection to 127.0.0.1:`port`; empty when it cannot be made.
UniqueFd connect_loopback(std::uint16_t port);

// A socket listening on 127.0.0.1 at a port the system chose, which `port` receives;
// empty when it cannot be made.
UniqueFd listen_loopback(std::uint16_t& port, int backlog);

}  // namespace corbelwick::test_support
