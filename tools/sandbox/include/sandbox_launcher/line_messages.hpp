#pragma once
// Messages on the program's line (program_line.hpp), some carrying descriptors
// (SCM_RIGHTS): written and read the same way at both ends.

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox_launcher/program_line.hpp"

namespace corbelwick::sandbox::program_line {

// The most descriptors a message carries (the network's two namespaces).
inline constexpr std::size_t kMostDescriptors = 2;

// Sends `text` with `attached` (at most kMostDescriptors) in one message; whether it
// went whole.
inline bool send_message(int socket, std::string_view text, std::span<int const> attached, int flags) {
    if (attached.size() > kMostDescriptors) return false;
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(kMostDescriptors * sizeof(int))] = {};
    if (!attached.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(attached.size_bytes());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(attached.size_bytes());
        std::memcpy(CMSG_DATA(header), attached.data(), attached.size_bytes());
    }
    ssize_t sent;
    do sent = ::sendmsg(socket, &message, flags);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(text.size());
}

struct Message {
    std::string text;
    // Close-on-exec, the receiver's to close; more than kMostDescriptors, or `cut`,
    // means the message is not one of ours.
    std::vector<int> descriptors;
    bool cut = false;  // the descriptors did not all fit
};

// The next message without waiting; false when there is none now (errno says why) or
// the other end has closed the line (errno 0).
inline bool receive_message(int socket, Message& received) {
    char text[kLongestMessage];
    iovec part{text, sizeof text};
    // Room for more than we take, so that a message with too many is seen as one.
    alignas(cmsghdr) char control[CMSG_SPACE(2 * kMostDescriptors * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    received = {std::string(text, static_cast<std::size_t>(n)), {}, (message.msg_flags & MSG_CTRUNC) != 0};
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        for (std::size_t i = 0; i < (header->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            received.descriptors.push_back(fd);
        }
    }
    return true;
}

}  // namespace corbelwick::sandbox::program_line
