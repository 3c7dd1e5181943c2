#pragma once
// An IP address of either version: what the resolver gives the proxy and what its
// address policy judges.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/url/url.hpp"

namespace corbelwick::local_host::proxy {

struct IpAddress {
    enum class Family : std::uint8_t { v4, v6 };

    Family family = Family::v4;
    // Network order. Version 4 uses the first four octets; the rest stay zero.
    std::array<std::uint8_t, 16> octets{};

    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    // From the URL parser's form (host byte order: 127.0.0.1 is 0x7F000001).
    static IpAddress v4(Ipv4Address host_order);
    static IpAddress v6(std::array<std::uint8_t, 16> const& octets);
    // From the URL parser's form (eight 16-bit pieces, most significant first).
    static IpAddress v6(Ipv6Address const& pieces);
    // The usual text forms ("10.0.0.1", "2001:db8::1", "::ffff:10.0.0.1"); nullopt for
    // anything else (no brackets, no zone).
    static std::optional<IpAddress> parse(std::string_view text);

    bool is_v4() const { return family == Family::v4; }
    std::string to_string() const;

    bool operator==(IpAddress const&) const = default;
};

// An address with the port to connect to, as the resolver gives it.
struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;

    bool operator==(Endpoint const&) const = default;
};

}  // namespace corbelwick::local_host::proxy
