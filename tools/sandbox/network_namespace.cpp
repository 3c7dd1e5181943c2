#include "network_namespace.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace corbelwick::sandbox {
namespace {

// A new namespace's loopback interface is down and has no address until it is up.
Result<void> bring_up_loopback(int fd) {
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) return failure("reading the loopback interface");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) return failure("bringing the loopback interface up");
    return {};
}

Result<void> bring_up_loopback() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("opening a socket for the loopback interface");
    auto up = bring_up_loopback(fd);
    ::close(fd);
    return up;
}

}  // namespace

Result<int> listen_inside(std::uint16_t port, bool fresh) {
    if (fresh) TRY(bring_up_loopback());
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("opening the proxy's listener");
    // In a shared namespace an earlier proxy of the same port may have left connections
    // waiting out their end (TIME_WAIT); they must not keep this one from listening.
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        Error error = failure("preparing the proxy's listener");
        ::close(fd);
        return error;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        Error error = failure("listening on the proxy's port");
        ::close(fd);
        return error;
    }
    return fd;
}

}  // namespace corbelwick::sandbox
