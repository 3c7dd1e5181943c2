// Punycode (RFC 3492) for the labels of international host names, and the UTF-8
// conversions around it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/url/url_detail.hpp"

namespace corbelwick::url_detail {

// Punycode is quadratic in the label's length; labels this long are never real names,
// so they are refused to keep parsing linear.
constexpr size_t kMaxPunycodeLabel = 1024;

namespace {

// Punycode (RFC 3492) parameters.
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxInt = 0x7FFFFFFF;

uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<uint32_t> decode_digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0' + 26);
    if (c >= 'a' && c <= 'z')
        return static_cast<uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint32_t>(c - 'A');
    return std::nullopt;
}

uint32_t threshold(uint32_t k, uint32_t bias) {
    if (k <= bias)
        return kTMin;
    if (k >= bias + kTMax)
        return kTMax;
    return k - bias;
}

}  // namespace

// Input is valid UTF-8 (the caller made it so).
std::u32string utf8_to_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
    if (input.size() > kMaxPunycodeLabel)
        return std::nullopt;
    std::u32string output;
    size_t start = 0;
    if (auto delimiter = input.rfind('-'); delimiter != std::string_view::npos && delimiter > 0) {
        for (size_t k = 0; k < delimiter; ++k)
            output.push_back(static_cast<unsigned char>(input[k]));
        start = delimiter + 1;
    }
    uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    for (size_t in = start; in < input.size();) {
        uint32_t old_i = i, w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (in >= input.size())
                return std::nullopt;
            auto digit = decode_digit(input[in++]);
            if (!digit || *digit > (kMaxInt - i) / w)
                return std::nullopt;
            i += *digit * w;
            uint32_t t = threshold(k, bias);
            if (*digit < t)
                break;
            if (w > kMaxInt / (kBase - t))
                return std::nullopt;
            w *= kBase - t;
        }
        auto points = static_cast<uint32_t>(output.size() + 1);
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > kMaxInt - n)
            return std::nullopt;
        n += i / points;
        i %= points;
        if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return std::nullopt;
        output.insert(output.begin() + i, n);
        ++i;
    }
    return output;
}

std::optional<std::string> punycode_encode(std::u32string const& input) {
    if (input.size() > kMaxPunycodeLabel)
        return std::nullopt;
    std::string output;
    for (char32_t cp : input)
        if (cp < 0x80)
            output.push_back(static_cast<char>(cp));
    auto const basic = static_cast<uint32_t>(output.size());
    uint32_t handled = basic;
    if (basic > 0)
        output.push_back('-');
    uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    auto const total = static_cast<uint32_t>(input.size());
    while (handled < total) {
        char32_t m = 0x10FFFF + 1;
        for (char32_t cp : input)
            if (cp >= n && cp < m)
                m = cp;
        if ((m - n) > (kMaxInt - delta) / (handled + 1))
            return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t cp : input) {
            if (cp < n && ++delta == 0)
                return std::nullopt;
            if (cp == n) {
                uint32_t q = delta;
                for (uint32_t k = kBase;; k += kBase) {
                    uint32_t t = threshold(k, bias);
                    if (q < t)
                        break;
                    output.push_back(encode_digit(t + (q - t) % (kBase - t)));
                    q = (q - t) / (kBase - t);
                }
                output.push_back(encode_digit(q));
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return output;
}

}  // namespace corbelwick::url_detail
