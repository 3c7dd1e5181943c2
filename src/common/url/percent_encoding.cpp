#include <cstdint>

#include "common/url/url.hpp"
#include "common/url/url_detail.hpp"

namespace corbelwick {

namespace url_detail {

bool in_percent_encode_set(unsigned char c, PercentEncodeSet set) {
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case PercentEncodeSet::c0_control:
        return false;
    case PercentEncodeSet::fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::special_query:
        if (c == '\'')
            return true;
        [[fallthrough]];
    case PercentEncodeSet::query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::form_urlencoded:
        if (c == '!' || (c >= '\'' && c <= ')') || c == '~')
            return true;
        [[fallthrough]];
    case PercentEncodeSet::component:
        if ((c >= '$' && c <= '&') || c == '+' || c == ',')
            return true;
        [[fallthrough]];
    case PercentEncodeSet::userinfo:
        if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
            c == '|')
            return true;
        [[fallthrough]];
    case PercentEncodeSet::path:
        if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}')
            return true;
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    }
    return true;
}

void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_percent_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
}

std::string to_valid_utf8(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    size_t i = 0;
    auto const n = input.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(input[k]); };
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The length of the sequence and the allowed range of its second byte (which
        // rules out overlong forms, surrogates and values above U+10FFFF).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        }
        size_t valid = 0;
        if (length != 0) {
            valid = 1;
            while (valid < length && i + valid < n) {
                unsigned char next = byte(i + valid);
                unsigned char lo = valid == 1 ? low : 0x80;
                unsigned char hi = valid == 1 ? high : 0xBF;
                if (next < lo || next > hi)
                    break;
                ++valid;
            }
        }
        if (length != 0 && valid == length) {
            out.append(input.substr(i, length));
            i += length;
        } else {
            // A maximal ill-formed subpart becomes one replacement character.
            out.append("\xEF\xBF\xBD");
            i += valid == 0 ? 1 : valid;
        }
    }
    return out;
}

}  // namespace url_detail

std::string percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus) {
    std::string out;
    out.reserve(input.size());
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        if (space_as_plus && c == ' ')
            out.push_back('+');
        else
            url_detail::append_percent_encoded(out, c, set);
    }
    return out;
}

std::string percent_decode(std::string_view input) {
    using url_detail::hex_value;
    using url_detail::is_ascii_hex_digit;
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        auto c = static_cast<unsigned char>(input[i]);
        if (c == '%' && i + 2 < input.size() &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(input[i + 2]))));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string form_urlencoded_serialize(
    std::vector<std::pair<std::string, std::string>> const& pairs) {
    std::string out;
    for (auto const& [name, value] : pairs) {
        if (!out.empty())
            out.push_back('&');
        out += percent_encode(url_detail::to_valid_utf8(name), PercentEncodeSet::form_urlencoded, true);
        out.push_back('=');
        out += percent_encode(url_detail::to_valid_utf8(value), PercentEncodeSet::form_urlencoded, true);
    }
    return out;
}

}  // namespace corbelwick
