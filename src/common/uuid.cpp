#include "common/uuid.hpp"

#include "common/random.hpp"

namespace corbelwick {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 32 hex digits, or (hyphenated) 8-4-4-4-12 with the hyphens in place.
Result<UuidBytes> parse_digits(std::string_view text, bool hyphenated) {
    UuidBytes bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (text[pos] != '-') return Error("invalid UUID");
            ++pos;
        }
        int high = hex_value(text[pos]);
        int low = hex_value(text[pos + 1]);
        if (high < 0 || low < 0) return Error("invalid UUID");
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        pos += 2;
    }
    return bytes;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

}  // namespace

UuidBytes new_uuid_v4_bytes() {
    UuidBytes bytes;
    fill_random(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return bytes;
}

std::string new_uuid_v4() { return format_uuid(new_uuid_v4_bytes()); }

Result<UuidBytes> parse_uuid(std::string_view text) {
    switch (text.size()) {
    case 32:
        return parse_digits(text, false);
    case 36:
        return parse_digits(text, true);
    case 38:
        if (text.front() != '{' || text.back() != '}') break;
        return parse_digits(text.substr(1, 36), true);
    case 45:
        if (!starts_with_ignoring_case(text, "urn:uuid:")) break;
        return parse_digits(text.substr(9), true);
    default:
        break;
    }
    return Error("invalid UUID");
}

bool is_uuid(std::string_view text) { return parse_uuid(text).has_value(); }

std::string format_uuid(UuidBytes const& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace corbelwick
