// Domain to ASCII for URL hosts: UTS #46 processing with the options browsers use
// (non-transitional, no hyphen-position rules, no DNS length limits, joiner and bidi rules
// on). The name is mapped as a whole, then split into labels; "xn--" labels are checked by
// decoding them, and our own Punycode makes long or odd labels fail cleanly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url/url_detail.hpp"

namespace corbelwick::url_detail {
namespace {

bool is_ascii(std::u32string const& text) {
    for (char32_t cp : text)
        if (cp >= 0x80)
            return false;
    return true;
}

std::string to_ascii_string(std::u32string const& ascii) { return std::string(ascii.begin(), ascii.end()); }

std::vector<std::u32string> split_labels(std::u32string const& name) {
    std::vector<std::u32string> labels;
    size_t begin = 0;
    while (true) {
        size_t const end = name.find(U'.', begin);
        labels.push_back(name.substr(begin, end == std::u32string::npos ? end : end - begin));
        if (end == std::u32string::npos)
            return labels;
        begin = end + 1;
    }
}

// An A-label is accepted when it decodes to a non-ASCII label that is already mapped,
// normalised and valid; gives the decoded label.
std::optional<std::u32string> decode_a_label(std::u32string const& label) {
    if (!is_ascii(label))
        return std::nullopt;
    auto decoded = punycode_decode(to_ascii_string(label.substr(4)));
    if (!decoded || is_ascii(*decoded) || decoded->find(U'.') != std::u32string::npos)
        return std::nullopt;
    std::string unicode;
    for (char32_t cp : *decoded)
        append_utf8(unicode, cp);
    if (starts_with_ace_prefix(unicode))
        return std::nullopt;
    auto remapped = uts46_map(*decoded);
    if (!remapped || *remapped != *decoded)
        return std::nullopt;
    return decoded;
}

// The Unicode form of a mapped label, the one the bidi rule reads; nullopt when invalid.
std::optional<std::u32string> unicode_label(std::u32string label) {
    if (label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-') {
        auto decoded = decode_a_label(label);
        if (!decoded)
            return std::nullopt;
        label = std::move(*decoded);
    }
    if (!satisfies_label_rules(label))
        return std::nullopt;
    return label;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    auto const mapped = uts46_map(utf8_to_code_points(domain));
    if (!mapped)
        return url_failure(url_error::kInvalidInternationalDomainName);
    std::vector<std::u32string> labels;
    for (auto& label : split_labels(*mapped)) {
        auto unicode = unicode_label(std::move(label));
        if (!unicode)
            return url_failure(url_error::kInvalidInternationalDomainName);
        labels.push_back(std::move(*unicode));
    }
    if (!satisfies_bidi_rule(labels))
        return url_failure(url_error::kInvalidInternationalDomainName);

    std::string out;
    out.reserve(domain.size());
    for (size_t k = 0; k < labels.size(); ++k) {
        auto const& label = labels[k];
        if (k > 0)
            out.push_back('.');
        if (is_ascii(label)) {
            out += to_ascii_string(label);
            continue;
        }
        auto encoded = punycode_encode(label);
        if (!encoded)
            return url_failure(url_error::kInvalidInternationalDomainName);
        out += "xn--" + *encoded;
    }
    return out;
}

}  // namespace corbelwick::url_detail
