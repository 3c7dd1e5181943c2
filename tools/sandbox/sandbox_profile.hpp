#pragma once
// The profile text that the program hands to corbelwick-sandbox with "-p". The launcher
// accepts exactly the two profiles the program writes (the base profile, and the command
// profile that adds the proxy port and the TLS files) and refuses everything else, so a
// profile it does not understand can never run a command with less confinement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.hpp"

namespace corbelwick::sandbox {

struct SandboxPolicy {
    // Canonical absolute path of the workspace root: read, write and execute beneath it.
    std::string root;
    // The only TCP port the command may connect to; none for the base profile.
    std::optional<std::uint16_t> proxy_port;
    // The OpenSSL configuration and the CA bundle may be read (command profile only).
    bool tls_files = false;
};

// The policy, or a message that says which line was not understood.
Result<SandboxPolicy> read_profile(std::string_view text);

}  // namespace corbelwick::sandbox
