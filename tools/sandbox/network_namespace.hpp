#pragma once
// The command's network: a namespace of its own in which the loopback interface is the
// only one, and the only thing listening is the proxy's port on 127.0.0.1. The launcher
// makes that listener inside the namespace and hands it to the program, whose proxy
// accepts on it: a socket keeps the namespace it was made in, so the proxy serves the
// command without a relay, and nothing else (no other address, port or host, no local
// service outside the namespace) can be reached from inside.
//
// The namespace is made once and shared by the commands that follow (see
// sandbox_launcher/program_line.hpp): each adds its proxy's port to it, which stays
// open for as long as its proxy does.

#include <cstdint>

#include "outcome.hpp"

namespace corbelwick::sandbox {

// In the command's network namespace: listens on 127.0.0.1:`port`, after bringing the
// loopback interface up in a `fresh` one. The listening socket (close-on-exec), or why
// it could not be made.
Result<int> listen_inside(std::uint16_t port, bool fresh);

}  // namespace corbelwick::sandbox
