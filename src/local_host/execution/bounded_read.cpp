#include "local_host/execution/bounded_read.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corbelwick::local_host {

BoundedOutput bounded_read(UniqueFd pipe, std::size_t limit, int give_up) {
    BoundedOutput out;
    int flags = ::fcntl(pipe.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.get(), F_SETFL, flags | O_NONBLOCK) < 0) return out;

    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n > 0) {
            std::size_t room = limit - std::min(limit, out.bytes.size());
            std::size_t got = static_cast<std::size_t>(n);
            out.bytes.append(buffer, std::min(room, got));
            if (room < got) out.truncated = true;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;

        pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {give_up, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && fds[1].revents != 0) break;
    }
    return out;
}

}  // namespace corbelwick::local_host
