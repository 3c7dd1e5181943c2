#pragma once
// The profile text handed to the sandbox launcher with "-p". The launcher accepts exactly
// these two texts and confines the command by them (tools/sandbox).

#include <cstdint>
#include <filesystem>
#include <string>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// The base profile: programs and libraries may be read, the workspace root (made
// canonical, written as a JSON string) read and written, no network at all.
// "LOCAL_IO_ERROR" when the root cannot be made canonical; "INVALID_PATH" "Workspace path
// must be UTF-8." when its canonical form is not UTF-8.
HostResult<std::string> isolation_probe_profile(std::filesystem::path const& root);

// The profile commands run under: the base profile, TCP to the command's proxy port on
// the loopback interface, and the TLS configuration and CA bundle.
HostResult<std::string> command_profile(std::filesystem::path const& root, std::uint16_t proxy_port);

}  // namespace corbelwick::local_host
