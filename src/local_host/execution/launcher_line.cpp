#include "local_host/execution/launcher_line.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "sandbox_launcher/program_line.hpp"

namespace corbelwick::local_host {
namespace {

namespace line = corbelwick::sandbox::program_line;

// Every descriptor attached to `message`: each is ours to close from now on.
std::vector<UniqueFd> attached_descriptors(msghdr& message) {
    std::vector<UniqueFd> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            fds.emplace_back(fd);
        }
    }
    return fds;
}

}  // namespace

HostResult<LauncherLine> LauncherLine::open(std::chrono::milliseconds time_limit) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return last_os_error();
    LauncherLine made{UniqueFd(fds[0]), UniqueFd(fds[1])};
    std::string first = std::string(line::kTimeout) + std::to_string(time_limit.count());
    if (::send(made.program_end(), first.data(), first.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(first.size()))
        return last_os_error();
    return made;
}

LauncherLine::Reports LauncherLine::take_reports() {
    Reports reports;
    for (;;) {
        char text[line::kLongestMessage];
        iovec part{text, sizeof text};
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(program_.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return reports;  // nothing more now, or the launcher has ended
        auto fds = attached_descriptors(message);
        std::string_view body(text, static_cast<std::size_t>(n));
        if (body == line::kListener && fds.size() == 1 && !(message.msg_flags & MSG_CTRUNC)) {
            reports.listeners.push_back(std::move(fds.front()));
        } else if (body.starts_with(line::kNotice)) {
            body.remove_prefix(line::kNotice.size());
            reports.notices.emplace_back(body);
        }
        // Anything else, and any other descriptor, is dropped (closed with `fds`).
    }
}

}  // namespace corbelwick::local_host
