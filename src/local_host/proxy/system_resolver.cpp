#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "local_host/proxy/egress_proxy.hpp"

namespace corbelwick::local_host::proxy {

HostResult<std::vector<Endpoint>> system_resolve(std::string const& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string const service = std::to_string(port);
    int const status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (status != 0) {
        if (status == EAI_SYSTEM) return last_os_error();
        return HostError::io(std::string("failed to look up address information: ") + ::gai_strerror(status));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);

    std::vector<Endpoint> addresses;
    for (addrinfo const* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in v4;
            std::memcpy(&v4, entry->ai_addr, sizeof v4);
            auto const* bytes = reinterpret_cast<std::uint8_t const*>(&v4.sin_addr);
            addresses.push_back({IpAddress::v4(bytes[0], bytes[1], bytes[2], bytes[3]), port});
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 v6;
            std::memcpy(&v6, entry->ai_addr, sizeof v6);
            std::array<std::uint8_t, 16> octets{};
            std::memcpy(octets.data(), &v6.sin6_addr, octets.size());
            addresses.push_back({IpAddress::v6(octets), port});
        }
    }
    return addresses;
}

}  // namespace corbelwick::local_host::proxy
