#include "program_line.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "sandbox_launcher/program_line.hpp"

namespace corbelwick::sandbox {
namespace {

namespace line = program_line;

// Far beyond any limit the program gives; keeps the launcher's arithmetic in range.
constexpr std::uint64_t kLongestLimitMs = std::uint64_t{1} << 40;

bool is_seqpacket_socket(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

std::optional<std::uint64_t> read_limit(std::string_view message) {
    if (!message.starts_with(line::kTimeout)) return std::nullopt;
    message.remove_prefix(line::kTimeout.size());
    std::uint64_t limit = 0;
    auto [end, error] = std::from_chars(message.data(), message.data() + message.size(), limit);
    if (message.empty() || error != std::errc() || end != message.data() + message.size()) return std::nullopt;
    return limit;
}

void send_message(int fd, std::string_view text, int attached) {
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (attached >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &attached, sizeof(int));
    }
    // Never blocks: the program reads its reports as they come, and a full line means
    // it is stuck or gone, which the wait notices.
    while (::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

}  // namespace

Outcome<ProgramLine> ProgramLine::take() {
    std::string const missing = "descriptor " + std::to_string(line::kDescriptor) +
                                " is not the program's line (the program starts the launcher with it)";
    if (!is_seqpacket_socket(line::kDescriptor)) return missing;
    char buffer[line::kLongestMessage];
    ssize_t n;
    do n = ::recv(line::kDescriptor, buffer, sizeof buffer, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return missing;
    auto limit = read_limit(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!limit) return std::string("the program's line does not begin with the time limit");
    if (::fcntl(line::kDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        return failure("marking the program's line close-on-exec");
    return ProgramLine(line::kDescriptor, std::chrono::milliseconds(std::min(*limit, kLongestLimitMs)));
}

void ProgramLine::send_listener(int listener) const { send_message(fd_, line::kListener, listener); }

void ProgramLine::send_notice(std::string_view text) const {
    std::string message(line::kNotice);
    message.append(text.substr(0, line::kLongestMessage - message.size()));
    send_message(fd_, message, -1);
}

bool ProgramLine::program_gone() const {
    char buffer[line::kLongestMessage];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

}  // namespace corbelwick::sandbox
