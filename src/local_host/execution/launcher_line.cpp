#include "local_host/execution/launcher_line.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "sandbox_launcher/line_messages.hpp"
#include "sandbox_launcher/program_line.hpp"

namespace corbelwick::local_host {
namespace {

namespace line = corbelwick::sandbox::program_line;

// Each is ours to close from now on.
std::vector<UniqueFd> owned(std::vector<int> const& fds) {
    std::vector<UniqueFd> owned;
    for (int fd : fds) owned.emplace_back(fd);
    return owned;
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

bool LauncherLine::offer_network(std::span<int const> namespaces) {
    return !namespaces.empty() &&
           line::send_message(program_end(), line::kNetwork, namespaces, MSG_NOSIGNAL | MSG_DONTWAIT);
}

LauncherLine::Reports LauncherLine::take_reports() {
    Reports reports;
    line::Message message;
    // Until nothing more is waiting now, or the launcher has ended.
    while (line::receive_message(program_end(), message)) {
        auto fds = owned(message.descriptors);
        std::string_view body = message.text;
        bool const whole = !message.cut && fds.size() <= line::kMostDescriptors;
        if (body == line::kListener && fds.size() == 1 && whole) {
            reports.listeners.push_back(std::move(fds.front()));
        } else if (body == line::kNetwork && !fds.empty() && whole) {
            reports.network = std::move(fds);
        } else if (body.starts_with(line::kNotice)) {
            body.remove_prefix(line::kNotice.size());
            reports.notices.emplace_back(body);
        }
        // Anything else, and any other descriptor, is dropped (closed with `fds`).
    }
    return reports;
}

}  // namespace corbelwick::local_host
