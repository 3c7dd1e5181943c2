#include "common/utf8.hpp"

namespace corbelwick {

namespace {

// The allowed range of the second byte after a lead byte, and the sequence length.
struct Lead {
    std::size_t length;
    unsigned char low, high;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xc2 && c <= 0xdf) return {2, 0x80, 0xbf};
    if (c == 0xe0) return {3, 0xa0, 0xbf};
    if (c == 0xed) return {3, 0x80, 0x9f};  // no surrogates
    if (c >= 0xe1 && c <= 0xef) return {3, 0x80, 0xbf};
    if (c == 0xf0) return {4, 0x90, 0xbf};
    if (c == 0xf4) return {4, 0x80, 0x8f};  // nothing above U+10FFFF
    if (c >= 0xf1 && c <= 0xf3) return {4, 0x80, 0xbf};
    return {0, 0, 0};
}

// How many bytes of a sequence starting at text[0] are well-formed so far (at least 1).
std::size_t well_formed_prefix(std::string_view text, Lead lead) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (lead.length == 0) return 1;
    std::size_t n = 1;
    if (n < text.size() && byte(n) >= lead.low && byte(n) <= lead.high) {
        ++n;
        while (n < lead.length && n < text.size() && byte(n) >= 0x80 && byte(n) <= 0xbf) ++n;
    }
    return n;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    Lead lead = lead_of(static_cast<unsigned char>(text[0]));
    if (lead.length == 0) return 0;
    return well_formed_prefix(text, lead) == lead.length ? lead.length : 0;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence_length(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool append_valid_utf8(std::string& out, std::string_view text) {
    bool valid = true;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        out.append(text, run, i - run);
        if (i == text.size()) break;
        std::string_view rest = text.substr(i);
        if (std::size_t n = utf8_sequence_length(rest)) {
            out.append(rest.substr(0, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += well_formed_prefix(rest, lead_of(static_cast<unsigned char>(rest[0])));
            valid = false;
        }
    }
    return valid;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_valid_utf8(out, text);
    return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

}  // namespace corbelwick
