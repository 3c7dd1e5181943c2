#include "program_line.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "sandbox_launcher/line_messages.hpp"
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

// Never blocks: the program reads its reports as they come, and a full line means it is
// stuck or gone, which the wait notices.
void send_message(int fd, std::string_view text, std::span<int const> attached = {}) {
    (void)line::send_message(fd, text, attached, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The program's offer of a shared network, when the next message is one: the network
// namespace and, where the launcher needs it, the user namespace. Anything else waiting
// is left for program_gone(), which reads and ignores it.
SharedNetwork take_offer() {
    // A look at the text first (without room for descriptors, so none is received).
    char text[line::kLongestMessage];
    ssize_t n;
    do n = ::recv(line::kDescriptor, text, sizeof text, MSG_DONTWAIT | MSG_PEEK);
    while (n < 0 && errno == EINTR);
    line::Message offer;
    if (n < 0 || std::string_view(text, static_cast<std::size_t>(n)) != line::kNetwork ||
        !line::receive_message(line::kDescriptor, offer))
        return {};
    auto const& fds = offer.descriptors;
    if (!fds.empty() && fds.size() <= line::kMostDescriptors && !offer.cut)
        return {fds[0], fds.size() == 2 ? fds[1] : -1};
    for (int fd : fds) ::close(fd);
    return {};
}

}  // namespace

Result<ProgramLine> ProgramLine::take() {
    std::string const missing = "descriptor " + std::to_string(line::kDescriptor) +
                                " is not the program's line (the program starts the launcher with it)";
    if (!is_seqpacket_socket(line::kDescriptor)) return Error(missing);
    char buffer[line::kLongestMessage];
    ssize_t n;
    do n = ::recv(line::kDescriptor, buffer, sizeof buffer, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return Error(missing);
    auto limit = read_limit(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!limit) return Error("the program's line does not begin with the time limit");
    if (::fcntl(line::kDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        return failure("marking the program's line close-on-exec");
    return ProgramLine(line::kDescriptor, std::chrono::milliseconds(std::min(*limit, kLongestLimitMs)), take_offer());
}

void ProgramLine::forget_shared_network() {
    for (int fd : {shared_.network, shared_.user})
        if (fd >= 0) ::close(fd);
    shared_ = {};
}

void ProgramLine::send_listener(int listener) const { send_message(fd_, line::kListener, {&listener, 1}); }

void ProgramLine::send_network(SharedNetwork const& made) const {
    int const fds[] = {made.network, made.user};
    send_message(fd_, line::kNetwork, std::span(fds, made.user >= 0 ? 2 : 1));
}

void ProgramLine::send_notice(std::string_view text) const {
    std::string message(line::kNotice);
    message.append(text.substr(0, line::kLongestMessage - message.size()));
    send_message(fd_, message);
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
