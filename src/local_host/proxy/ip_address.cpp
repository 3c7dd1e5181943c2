#include "local_host/proxy/ip_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace corbelwick::local_host::proxy {

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress out;
    out.family = Family::v4;
    out.octets[0] = a;
    out.octets[1] = b;
    out.octets[2] = c;
    out.octets[3] = d;
    return out;
}

IpAddress IpAddress::v4(Ipv4Address host_order) {
    return v4(static_cast<std::uint8_t>(host_order >> 24), static_cast<std::uint8_t>(host_order >> 16),
              static_cast<std::uint8_t>(host_order >> 8), static_cast<std::uint8_t>(host_order));
}

IpAddress IpAddress::v6(std::array<std::uint8_t, 16> const& octets) {
    IpAddress out;
    out.family = Family::v6;
    out.octets = octets;
    return out;
}

IpAddress IpAddress::v6(Ipv6Address const& pieces) {
    std::array<std::uint8_t, 16> octets{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        octets[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
        octets[2 * i + 1] = static_cast<std::uint8_t>(pieces[i]);
    }
    return v6(octets);
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    char buffer[INET6_ADDRSTRLEN] = {};
    std::memcpy(buffer, text.data(), text.size());
    std::array<std::uint8_t, 16> octets{};
    if (inet_pton(AF_INET, buffer, octets.data()) == 1)
        return v4(octets[0], octets[1], octets[2], octets[3]);
    if (inet_pton(AF_INET6, buffer, octets.data()) == 1) return v6(octets);
    return std::nullopt;
}

std::string IpAddress::to_string() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(is_v4() ? AF_INET : AF_INET6, octets.data(), buffer, sizeof buffer);
    return buffer;
}

}  // namespace corbelwick::local_host::proxy
