// The address policy: which destinations a sandboxed command may reach through its
// proxy. Everything that is not plainly on the public internet is refused, so a
// command cannot use the proxy to reach this machine, the local network or the
// provider's internal services.

#include <cstdint>

#include "local_host/proxy/egress_proxy.hpp"

namespace corbelwick::local_host::proxy {
namespace {

struct Ipv4Block {
    std::uint32_t base;
    int prefix;
};

constexpr std::uint32_t ip4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Other special blocks (192.0.0.0/24 outside 192.0.2.0/24, 192.88.99.0/24, ...) are
// left reachable on purpose: they are routed like public addresses.
constexpr Ipv4Block kRefusedIpv4[] = {
    {ip4(0, 0, 0, 0), 8},        // this network, the unspecified address
    {ip4(10, 0, 0, 0), 8},       // private
    {ip4(100, 64, 0, 0), 10},    // shared address space (carrier-grade NAT)
    {ip4(127, 0, 0, 0), 8},      // loopback
    {ip4(169, 254, 0, 0), 16},   // link-local (cloud metadata services live here)
    {ip4(172, 16, 0, 0), 12},    // private
    {ip4(192, 0, 2, 0), 24},     // documentation
    {ip4(192, 168, 0, 0), 16},   // private
    {ip4(198, 18, 0, 0), 15},    // benchmarking
    {ip4(198, 51, 100, 0), 24},  // documentation
    {ip4(203, 0, 113, 0), 24},   // documentation
    {ip4(224, 0, 0, 0), 4},      // multicast
    {ip4(240, 0, 0, 0), 4},      // reserved, the broadcast address included
};

bool public_ipv4(std::uint8_t const* octets) {
    std::uint32_t const value = ip4(octets[0], octets[1], octets[2], octets[3]);
    for (auto const& block : kRefusedIpv4) {
        std::uint32_t const mask = ~std::uint32_t{0} << (32 - block.prefix);
        if ((value & mask) == block.base) return false;
    }
    return true;
}

bool ipv4_mapped(std::array<std::uint8_t, 16> const& o) {
    for (int i = 0; i < 10; ++i)
        if (o[i] != 0) return false;
    return o[10] == 0xff && o[11] == 0xff;
}

bool public_ipv6(std::array<std::uint8_t, 16> const& o) {
    // Judged as the IPv4 address it stands for: the kernel connects a mapped address
    // over IPv4.
    if (ipv4_mapped(o)) return public_ipv4(o.data() + 12);
    bool all_zero_but_last = true;
    for (int i = 0; i < 15; ++i)
        if (o[i] != 0) all_zero_but_last = false;
    if (all_zero_but_last && (o[15] == 0 || o[15] == 1)) return false;  // :: and ::1
    // Global unicast only: 2000::/3. This refuses link-local, unique local,
    // multicast, IPv4-compatible and NAT64 forms in one test.
    if ((o[0] & 0xe0) != 0x20) return false;
    if (o[0] == 0x20 && o[1] == 0x01 && o[2] == 0x0d && o[3] == 0xb8) return false;  // 2001:db8::/32
    return true;
}

}  // namespace

bool public_address(IpAddress const& address) {
    return address.is_v4() ? public_ipv4(address.octets.data()) : public_ipv6(address.octets);
}

}  // namespace corbelwick::local_host::proxy
