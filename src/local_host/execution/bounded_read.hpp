#pragma once
// Reads one output pipe of a command to its end, keeping a bounded prefix. Reading goes
// on after the limit (the rest is dropped) so the command never blocks on a full pipe.

#include <cstddef>
#include <string>

#include "common/unique_fd.hpp"

namespace corbelwick::local_host {

struct BoundedOutput {
    std::string bytes;       // at most the limit
    bool truncated = false;  // more than the limit arrived
};

// Reads `pipe` until its end or a read error, then closes it. `give_up` is a descriptor
// that becomes readable when the caller stops waiting for the end (a process that kept
// the pipe open after its group was killed); the bytes read so far are returned then.
// `pipe` is switched to non-blocking mode.
BoundedOutput bounded_read(UniqueFd pipe, std::size_t limit, int give_up);

}  // namespace corbelwick::local_host
