#pragma once
// Blocking socket calls with the proxy's error form: every failure is
// "LOCAL_IO_ERROR" with the system's text, a time-out included.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"
#include "local_host/proxy/ip_address.hpp"

namespace corbelwick::local_host::proxy {

HostResult<void> set_blocking(int fd);
// Read and write time-outs of each later call on `fd`.
HostResult<void> set_io_timeouts(int fd, std::chrono::milliseconds timeout);
// Sends every byte (never raises SIGPIPE).
HostResult<void> send_all(int fd, std::string_view bytes);
// Receives at most `size` bytes; 0 at the end of the stream.
HostResult<std::size_t> receive_some(int fd, char* buffer, std::size_t size);
// Connects a new blocking TCP socket to `endpoint`, giving up after `timeout`
// or as soon as `wake_fd` turns readable.
HostResult<UniqueFd> connect_with_timeout(Endpoint const& endpoint,
                                          std::chrono::milliseconds timeout, int wake_fd);

}  // namespace corbelwick::local_host::proxy
