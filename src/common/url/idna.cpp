// Domain to ASCII for URL hosts. libidn2 supplies the Unicode mapping and validity rules;
// this file adds what URLs need on top of it: no hyphen-position rules, A-labels checked
// by decoding them, the bidi rule across the whole name, and our own Punycode so long or
// odd labels fail cleanly.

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
    // repertoire and context rules, which refuse names browsers accept ("☃.net"), and the
    // bidi rule to this piece alone (the whole name is checked later). Its transitional
    // mode checks the mapping's own validity only, and maps exactly like non-transitional
    // mode when no deviation character is present.
    if ((rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE ||
         rc == IDN2_BIDI) &&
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
// that is already mapped and valid; gives the decoded label.
std::optional<std::u32string> decode_a_label(std::string_view label) {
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
    return decoded;
}

// Adds the mapped Unicode form of an ASCII label (or of several, when a mapped label
// contained dots).
bool add_ascii_labels(std::string_view text, std::vector<std::u32string>& labels) {
    size_t begin = 0;
    while (true) {
        size_t end = text.find('.', begin);
        std::string lower = ascii_lowercase(text.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (starts_with_ace_prefix(lower)) {
            auto decoded = decode_a_label(lower);
            if (!decoded)
                return false;
            labels.push_back(std::move(*decoded));
        } else {
            labels.emplace_back(lower.begin(), lower.end());
        }
        if (end == std::string_view::npos)
            return true;
        begin = end + 1;
    }
}

bool add_labels(std::string_view label, std::vector<std::u32string>& labels) {
    if (is_ascii(label))
        return add_ascii_labels(label, labels);
    auto mapped = map_label(label);
    if (!mapped)
        return false;
    // Mapping can yield plain ASCII ("Ｇｏ" -> "go"), even an A-label.
    if (is_ascii(*mapped))
        return add_ascii_labels(*mapped, labels);
    if (starts_with_ace_prefix(*mapped))
        return false;
    labels.push_back(utf8_to_code_points(*mapped));
    return true;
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
    std::vector<std::u32string> labels;
    size_t label_start = 0;
    for (size_t i = 0; i <= domain.size();) {
        size_t separator = i < domain.size() ? separator_length(domain, i) : 1;
        if (separator == 0) {
            ++i;
            continue;
        }
        if (!add_labels(domain.substr(label_start, i - label_start), labels))
            return url_failure(url_error::invalid_international_domain_name);
        i += separator;
        label_start = i;
    }
    if (!satisfies_bidi_rule(labels))
        return url_failure(url_error::invalid_international_domain_name);

    std::string out;
    out.reserve(domain.size());
    for (size_t k = 0; k < labels.size(); ++k) {
        auto const& label = labels[k];
        if (k > 0)
            out.push_back('.');
        bool ascii = true;
        for (char32_t cp : label)
            ascii = ascii && cp < 0x80;
        if (ascii) {
            for (char32_t cp : label)
                out.push_back(static_cast<char>(cp));
            continue;
        }
        auto encoded = punycode_encode(label);
        if (!encoded)
            return url_failure(url_error::invalid_international_domain_name);
        out += "xn--" + *encoded;
    }
    return out;
}

}  // namespace corbelwick::url_detail
