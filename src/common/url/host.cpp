// Host parsing: bracketed IPv6, opaque hosts of non-special URLs, and domains (through
// IDNA) that may turn out to be IPv4 addresses in any of their number forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url/url.hpp"
#include "common/url/url_detail.hpp"

namespace corbelwick {
namespace {

using url_detail::hex_value;
using url_detail::is_ascii_digit;
using url_detail::is_ascii_hex_digit;
using url_detail::url_failure;

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    size_t begin = 0;
    while (true) {
        size_t end = input.find('.', begin);
        if (end == std::string_view::npos) {
            parts.push_back(input.substr(begin));
            return parts;
        }
        parts.push_back(input.substr(begin, end - begin));
        begin = end + 1;
    }
}

// The IPv4 number parser; values above 2^32 are clamped to 2^32 (they fail either way).
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    constexpr uint64_t kTooBig = uint64_t{1} << 32;
    uint64_t value = 0;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        if (value > kTooBig)
            value = kTooBig;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last)
        all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
    return all_digits || parse_ipv4_number(last).has_value();
}

Result<Ipv4Address> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return url_failure(url_error::kInvalidIpv4Address);
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return url_failure(url_error::kInvalidIpv4Address);
        numbers.push_back(*number);
    }
    for (size_t k = 0; k + 1 < numbers.size(); ++k)
        if (numbers[k] > 255)
            return url_failure(url_error::kInvalidIpv4Address);
    if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
        return url_failure(url_error::kInvalidIpv4Address);
    uint64_t address = numbers.back();
    for (size_t k = 0; k + 1 < numbers.size(); ++k)
        address += numbers[k] << (8 * (3 - k));
    return static_cast<Ipv4Address>(address);
}

Result<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    auto const n = input.size();
    auto at = [&](size_t k) -> int { return k < n ? static_cast<unsigned char>(input[k]) : -1; };
    auto failure = [] { return url_failure(url_error::kInvalidIpv6Address); };

    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return failure();
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8)
            return failure();
        if (at(p) == ':') {
            if (compress)
                return failure();
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return failure();
            p -= length;
            if (piece > 6)
                return failure();
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return failure();
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p))))
                    return failure();
                while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
                    unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return failure();
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return failure();
                    ++p;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return failure();
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1)
                return failure();
        } else if (at(p) != -1) {
            return failure();
        }
        address[piece] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress) {
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return failure();
    }
    return address;
}

Result<UrlHost> parse_opaque_host(std::string_view input) {
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return url_failure(url_error::kInvalidDomainCharacter);
    UrlHost host;
    host.kind = HostKind::opaque;
    host.text = percent_encode(input, PercentEncodeSet::c0_control);
    return host;
}

}  // namespace

std::string serialize_ipv4(Ipv4Address address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(Ipv6Address const& address) {
    // The first longest run of two or more zero pieces is written as "::".
    size_t best_start = 8, best_length = 1;
    for (size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        uint16_t v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (v >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out.push_back(kHex[digit]);
                started = true;
            }
        }
        if (i != 7)
            out.push_back(':');
    }
    return out;
}

Result<UrlHost> parse_url_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return url_failure(url_error::kInvalidIpv6Address);
        UrlHost host;
        host.kind = HostKind::ipv6;
        host.ipv6 = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        host.text = "[" + serialize_ipv6(host.ipv6) + "]";
        return host;
    }
    if (!special) {
        if (input.empty())
            return UrlHost{HostKind::empty, {}, 0, {}};
        return parse_opaque_host(input);
    }
    if (input.empty())
        return url_failure(url_error::kEmptyHost);

    std::string domain = url_detail::to_valid_utf8(percent_decode(input));
    for (char c : domain)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return url_failure(url_error::kInvalidDomainCharacter);
    std::string ascii = TRY(url_detail::domain_to_ascii(domain));
    if (ascii.empty())
        return url_failure(url_error::kEmptyHost);
    for (char c : ascii)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return url_failure(url_error::kInvalidDomainCharacter);
    if (ends_in_a_number(ascii)) {
        UrlHost host;
        host.kind = HostKind::ipv4;
        host.ipv4 = TRY(parse_ipv4(ascii));
        host.text = serialize_ipv4(host.ipv4);
        return host;
    }
    UrlHost host;
    host.kind = HostKind::domain;
    host.text = std::move(ascii);
    return host;
}

}  // namespace corbelwick
