#include "local_host/identifiers.hpp"

#include <cstdint>
#include <string>

#include "common/uuid.hpp"

namespace corbelwick::local_host {

namespace {

constexpr std::size_t kMaxIdentityBytes = 256;

struct Decoded {
    char32_t code_point;  // U+FFFD for an invalid sequence
    std::size_t length;   // bytes consumed: the sequence, or its maximal invalid prefix
    bool valid;
};

// Decodes one UTF-8 sequence at `at` by the Unicode table of well-formed sequences, so
// overlong forms, surrogates and values above U+10FFFF are invalid; an invalid sequence
// consumes its maximal prefix that could still have begun a valid one.
Decoded decode_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size())
            return {0xFFFD, i, false};
        std::uint8_t next = byte(at + i);
        std::uint8_t min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
        if (next < min || next > max)
            return {0xFFFD, i, false};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        if (!decoded.valid)
            return false;
        at += decoded.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        if (decoded.valid)
            out.append(text.substr(at, decoded.length));
        else
            append_utf8(out, decoded.code_point);
        at += decoded.length;
    }
    return out;
}

HostResult<void> validate_identity(std::string_view id) {
    bool valid = !id.empty() && id.size() <= kMaxIdentityBytes;
    for (std::size_t at = 0; valid && at < id.size();) {
        auto decoded = decode_at(id, at);
        valid = decoded.valid && !is_control(decoded.code_point);
        at += decoded.length;
    }
    if (!valid)
        return HostError(codes::INVALID_IDENTITY, "Account and thread IDs must be non-empty bounded identifiers.");
    return {};
}

bool is_workspace_id(std::string_view id) { return is_uuid(id); }

}  // namespace corbelwick::local_host
