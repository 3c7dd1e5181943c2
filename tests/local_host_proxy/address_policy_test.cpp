// Which destinations the proxy lets a command reach, as data: every refused block
// with its first and last address and the neighbours just outside it, and the same
// rows as IPv4-mapped IPv6 addresses.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "local_host/proxy/egress_proxy.hpp"

namespace {

using corbelwick::local_host::proxy::IpAddress;
using corbelwick::local_host::proxy::public_address;

struct RefusedBlock {
    std::string_view block;
    std::string_view first, last;
    // Just outside the block, reachable; empty when the block is at an end of the space
    // or the neighbour belongs to another refused block.
    std::string_view below, above;
};

constexpr RefusedBlock kRefusedIpv4[] = {
    {"0.0.0.0/8", "0.0.0.0", "0.255.255.255", "", "1.0.0.0"},
    {"10.0.0.0/8", "10.0.0.0", "10.255.255.255", "9.255.255.255", "11.0.0.0"},
    {"100.64.0.0/10", "100.64.0.0", "100.127.255.255", "100.63.255.255", "100.128.0.0"},
    {"127.0.0.0/8", "127.0.0.0", "127.255.255.255", "126.255.255.255", "128.0.0.0"},
    {"169.254.0.0/16", "169.254.0.0", "169.254.255.255", "169.253.255.255", "169.255.0.0"},
    {"172.16.0.0/12", "172.16.0.0", "172.31.255.255", "172.15.255.255", "172.32.0.0"},
    {"192.0.2.0/24", "192.0.2.0", "192.0.2.255", "192.0.1.255", "192.0.3.0"},
    {"192.168.0.0/16", "192.168.0.0", "192.168.255.255", "192.167.255.255", "192.169.0.0"},
    {"198.18.0.0/15", "198.18.0.0", "198.19.255.255", "198.17.255.255", "198.20.0.0"},
    {"198.51.100.0/24", "198.51.100.0", "198.51.100.255", "198.51.99.255", "198.51.101.0"},
    {"203.0.113.0/24", "203.0.113.0", "203.0.113.255", "203.0.112.255", "203.0.114.0"},
    {"224.0.0.0/4", "224.0.0.0", "239.255.255.255", "223.255.255.255", ""},
    {"240.0.0.0/4", "240.0.0.0", "255.255.255.255", "", ""},
};

IpAddress address(std::string_view text) {
    auto parsed = IpAddress::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(IpAddress{});
}

std::string mapped(std::string_view ipv4) { return "::ffff:" + std::string(ipv4); }

TEST(ProxyAddressPolicy, RefusesEveryIpv4BlockAndAdmitsItsNeighbours) {
    for (auto const& row : kRefusedIpv4) {
        SCOPED_TRACE(row.block);
        EXPECT_FALSE(public_address(address(row.first))) << row.first;
        EXPECT_FALSE(public_address(address(row.last))) << row.last;
        if (!row.below.empty()) {
            EXPECT_TRUE(public_address(address(row.below))) << row.below;
        }
        if (!row.above.empty()) {
            EXPECT_TRUE(public_address(address(row.above))) << row.above;
        }
    }
}

TEST(ProxyAddressPolicy, JudgesIpv4MappedAddressesByTheIpv4Rows) {
    for (auto const& row : kRefusedIpv4) {
        SCOPED_TRACE(row.block);
        EXPECT_FALSE(public_address(address(mapped(row.first)))) << row.first;
        EXPECT_FALSE(public_address(address(mapped(row.last)))) << row.last;
        if (!row.below.empty()) {
            EXPECT_TRUE(public_address(address(mapped(row.below)))) << row.below;
        }
        if (!row.above.empty()) {
            EXPECT_TRUE(public_address(address(mapped(row.above)))) << row.above;
        }
    }
}

struct AddressCase {
    std::string_view address;
    bool reachable;
};

constexpr AddressCase kAddresses[] = {
    // IPv4 beyond the block edges.
    {"100.64.0.1", false},
    {"100.127.255.255", false},
    {"198.19.0.1", false},
    {"0.1.2.3", false},
    {"255.255.255.255", false},
    {"100.128.0.1", true},
    {"198.20.0.1", true},
    {"192.0.0.1", true},  // other special blocks are routed like public ones
    {"192.88.99.1", true},
    {"8.8.8.8", true},
    {"1.1.1.1", true},
    // IPv4-mapped IPv6.
    {"::ffff:10.0.0.1", false},
    {"::ffff:127.0.0.1", false},
    {"::ffff:169.254.169.254", false},
    {"::ffff:5.6.7.8", true},
    // Unspecified and loopback.
    {"::", false},
    {"::1", false},
    {"::2", false},
    // Only global unicast 2000::/3.
    {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"2000::", true},
    {"2606:4700:4700::1111", true},
    {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"4000::", false},
    {"fe80::1", false},    // link-local
    {"febf::1", false},
    {"fc00::1", false},    // unique local
    {"fd00::1", false},
    {"ff02::1", false},    // multicast
    {"ff0e::1", false},
    {"::127.0.0.1", false},        // IPv4-compatible form
    {"::8.8.8.8", false},
    {"::ffff:0:8.8.8.8", false},   // translated, not mapped
    {"64:ff9b::808:808", false},   // NAT64
    // The documentation block inside 2000::/3, and its neighbours.
    {"2001:db8::", false},
    {"2001:db8::1", false},
    {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"2001:db9::", true},
};

TEST(ProxyAddressPolicy, SingleAddresses) {
    for (auto const& c : kAddresses) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(public_address(address(c.address)), c.reachable);
    }
}

TEST(ProxyAddressPolicy, AddressesFromTheUrlParserMatchTheirTextForms) {
    EXPECT_EQ(IpAddress::v4(0x7f000001u), address("127.0.0.1"));
    EXPECT_EQ(IpAddress::v6(corbelwick::Ipv6Address{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), address("2001:db8::1"));
    EXPECT_EQ(address("::ffff:10.0.0.1").to_string(), "::ffff:10.0.0.1");
    EXPECT_FALSE(IpAddress::parse("[::1]").has_value());
    EXPECT_FALSE(IpAddress::parse("fe80::1%eth0").has_value());
    EXPECT_FALSE(IpAddress::parse("localhost").has_value());
}

}  // namespace
