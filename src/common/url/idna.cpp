// Domain to ASCII for URL hosts. libidn2 supplies the Unicode mapping and validity rules;
// this file adds what URLs need on top of it: no hyphen-position rules, A-labels checked
// by decoding them, and our own Punycode so long or odd labels fail cleanly.

#include <idn2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url/url_detail.hpp"

namespace corbelwick::url_detail {
namespace {

// Punycode is quadratic in the label's length; labels this long are never real names,
// so they are refused to keep parsing linear.
constexpr size_t kMaxPunycodeLabel = 1024;

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(static_cast<unsigned char>(label[0])) == 'x' &&
           ascii_lower(static_cast<unsigned char>(label[1])) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// Input is valid UTF-8 (the caller made it so).
std::vector<char32_t> utf8_to_code_points(std::string_view text) {
    std::vector<char32_t> out;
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

std::optional<std::vector<char32_t>> punycode_decode(std::string_view input) {
    if (input.size() > kMaxPunycodeLabel)
        return std::nullopt;
    std::vector<char32_t> output;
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

std::optional<std::string> punycode_encode(std::vector<char32_t> const& input) {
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

// The deviation characters (ß, final sigma, ZWNJ, ZWJ): the only code points that
// transitional and non-transitional mapping treat differently.
bool has_deviation_character(std::string_view text) {
    for (std::string_view deviation : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"})
        if (text.find(deviation) != std::string_view::npos)
            return true;
    return false;
}

using IdnString = std::unique_ptr<char, decltype(&idn2_free)>;

int idn2_to_ascii(std::string const& input, int flags, IdnString& out) {
    char* raw = nullptr;
    int rc = idn2_to_ascii_8z(input.c_str(), &raw, flags);
    out.reset(raw);
    return rc;
}

// libidn2's UTS #46 mapping (non-transitional) and validity checks for one piece of a
// label without hyphens or dots; returns the mapped Unicode text.
std::optional<std::string> map_piece(std::string const& piece) {
    IdnString owned(nullptr, &idn2_free);
    int rc = idn2_to_ascii(piece, IDN2_NONTRANSITIONAL, owned);
    // On top of the mapping, libidn2's non-transitional mode applies IDNA2008's narrower
    // repertoire and context rules, which refuse names browsers accept ("☃.net"). Its
    // transitional mode checks the mapping's own validity only, and maps exactly like
    // non-transitional mode when no deviation character is present.
    if ((rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE) &&
        !has_deviation_character(piece))
        rc = idn2_to_ascii(piece, IDN2_TRANSITIONAL, owned);
    if (rc != IDN2_OK || !owned)
        return std::nullopt;
    std::string_view ascii(owned.get());
    if (!starts_with_ace_prefix(ascii))
        return std::string(ascii);
    auto decoded = punycode_decode(ascii.substr(4));
    if (!decoded)
        return std::nullopt;
    std::string out;
    for (char32_t cp : *decoded)
        append_utf8(out, cp);
    return out;
}

// Maps a label that has non-ASCII code points. libidn2 also enforces the hyphen rules
// of IDNA2008 ("ab--", leading and trailing hyphens), which URL hosts do not have, so
// the label is mapped piece by piece between its hyphens (the hyphen never combines with
// a neighbour, so this does not change normalisation).
std::optional<std::string> map_label(std::string_view label) {
    std::string out;
    size_t begin = 0;
    while (true) {
        size_t end = label.find('-', begin);
        std::string piece(label.substr(begin, end == std::string_view::npos ? label.npos : end - begin));
        if (is_ascii(piece)) {
            out += ascii_lowercase(piece);
        } else {
            auto mapped = map_piece(piece);
            if (!mapped)
                return std::nullopt;
            out += *mapped;
        }
        if (end == std::string_view::npos)
            break;
        out.push_back('-');
        begin = end + 1;
    }
    return out;
}

// An A-label ("xn--...", lower case) is accepted when it decodes to a non-ASCII label
// that is already mapped and valid; the result is its canonical encoding.
std::optional<std::string> check_a_label(std::string_view label) {
    auto decoded = punycode_decode(label.substr(4));
    if (!decoded || decoded->empty())
        return std::nullopt;
    std::string unicode;
    bool all_ascii = true;
    for (char32_t cp : *decoded) {
        all_ascii = all_ascii && cp < 0x80;
        append_utf8(unicode, cp);
    }
    if (all_ascii || starts_with_ace_prefix(unicode))
        return std::nullopt;
    auto mapped = map_label(unicode);
    if (!mapped || *mapped != unicode)
        return std::nullopt;
    auto encoded = punycode_encode(*decoded);
    if (!encoded)
        return std::nullopt;
    return "xn--" + *encoded;
}

std::optional<std::string> label_to_ascii(std::string_view label) {
    if (is_ascii(label)) {
        std::string lower = ascii_lowercase(label);
        if (starts_with_ace_prefix(lower))
            return check_a_label(lower);
        return lower;
    }
    auto mapped = map_label(label);
    if (!mapped)
        return std::nullopt;
    if (is_ascii(*mapped)) {
        // Mapping can yield plain ASCII ("Ｇｏ" -> "go"), even an A-label or dots.
        std::string out;
        size_t begin = 0;
        while (true) {
            size_t end = mapped->find('.', begin);
            auto sub = std::string_view(*mapped).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            if (starts_with_ace_prefix(sub)) {
                auto checked = check_a_label(sub);
                if (!checked)
                    return std::nullopt;
                out += *checked;
            } else {
                out += sub;
            }
            if (end == std::string::npos)
                break;
            out.push_back('.');
            begin = end + 1;
        }
        return out;
    }
    if (starts_with_ace_prefix(*mapped))
        return std::nullopt;
    auto encoded = punycode_encode(utf8_to_code_points(*mapped));
    if (!encoded)
        return std::nullopt;
    return "xn--" + *encoded;
}

// The length of the label separator at `i` ("." and the ideographic and full-width full
// stops, which the mapping turns into "."), or 0.
size_t separator_length(std::string_view domain, size_t i) {
    if (domain[i] == '.')
        return 1;
    if (i + 2 < domain.size()) {
        auto b0 = static_cast<unsigned char>(domain[i]);
        auto b1 = static_cast<unsigned char>(domain[i + 1]);
        auto b2 = static_cast<unsigned char>(domain[i + 2]);
        if ((b0 == 0xE3 && b1 == 0x80 && b2 == 0x82) || (b0 == 0xEF && b1 == 0xBC && b2 == 0x8E) ||
            (b0 == 0xEF && b1 == 0xBD && b2 == 0xA1))
            return 3;
    }
    return 0;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    size_t label_start = 0;
    for (size_t i = 0; i <= domain.size();) {
        size_t separator = i < domain.size() ? separator_length(domain, i) : 1;
        if (separator == 0) {
            ++i;
            continue;
        }
        auto ascii = label_to_ascii(domain.substr(label_start, i - label_start));
        if (!ascii)
            return url_failure(url_error::invalid_international_domain_name);
        out += *ascii;
        if (i < domain.size())
            out.push_back('.');
        i += separator;
        label_start = i;
    }
    return out;
}

}  // namespace corbelwick::url_detail
