#pragma once
// The command's network: a namespace of its own in which the loopback interface is the
// only one, and the only thing listening is the proxy's port on 127.0.0.1. The launcher
// makes that listener inside the namespace and hands it to the program, whose proxy
// accepts on it: a socket keeps the namespace it was made in, so the proxy serves the
// command without a relay, and nothing else (no other address, port or host, no local
// service outside the namespace) can be reached from inside.

#include <cstdint>

#include "outcome.hpp"

namespace corbelwick::sandbox {

// In a fresh network namespace: brings the loopback interface up and listens on
// 127.0.0.1:`port`. The listening socket (close-on-exec), or why it could not be made.
Outcome<int> listen_inside(std::uint16_t port);

}  // namespace corbelwick::sandbox
