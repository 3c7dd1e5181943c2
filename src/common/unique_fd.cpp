#include "common/unique_fd.hpp"

#include <unistd.h>

namespace corbelwick {

void UniqueFd::reset(int fd) {
    int old = std::exchange(fd_, fd);
    // Never retry close on EINTR: on Linux the descriptor is already released and the
    // number may belong to another thread's new file by now.
    if (old >= 0 && old != fd) ::close(old);
}

}  // namespace corbelwick
