// The mapping step of UTS #46 for URL hosts, one code point at a time as the standard
// defines it: libidn2 holds the mapping table, the deviation characters are kept
// (non-transitional processing, as browsers do), and libunistring, the Unicode library
// libidn2 is built on, normalises the result to NFC.

#include <idn2.h>
#include <uninorm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/url/url_detail.hpp"

namespace corbelwick::url_detail {
namespace {

// ß, final sigma, ZWNJ and ZWJ: the only code points that transitional mapping changes
// and non-transitional mapping keeps.
bool is_deviation(char32_t cp) { return cp == 0xDF || cp == 0x3C2 || cp == 0x200C || cp == 0x200D; }

// Unicode text from libidn2's ASCII form, label by label ("xn--" labels decoded).
std::optional<std::u32string> from_ace(std::string_view ascii) {
    std::u32string out;
    while (true) {
        size_t const end = ascii.find('.');
        std::string_view const label = ascii.substr(0, end);
        if (starts_with_ace_prefix(label)) {
            auto decoded = punycode_decode(label.substr(4));
            if (!decoded)
                return std::nullopt;
            out += *decoded;
        } else {
            out.append(label.begin(), label.end());
        }
        if (end == std::string_view::npos)
            return out;
        out.push_back('.');
        ascii.remove_prefix(end + 1);
    }
}

// libidn2's mapping of one code point other than a deviation character. Its transitional
// mode maps exactly like non-transitional mode away from the deviation characters, and
// checks the table's own validity only, not IDNA2008's narrower repertoire (which would
// refuse "☃", a name browsers accept). The code point is looked up between two "0"s,
// which compose with nothing, so that libidn2's rules on the ends of a label (no leading
// combining mark or hyphen) judge the label later, not this one code point.
std::optional<std::u32string> table_mapping(char32_t cp) {
    std::string input = "0";
    append_utf8(input, cp);
    input += '0';
    char* raw = nullptr;
    int const rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_TRANSITIONAL);
    std::unique_ptr<char, decltype(&idn2_free)> const owned(raw, &idn2_free);
    if (rc != IDN2_OK || !owned)
        return std::nullopt;
    auto mapped = from_ace(owned.get());
    if (!mapped || mapped->size() < 2 || mapped->front() != U'0' || mapped->back() != U'0')
        return std::nullopt;
    return mapped->substr(1, mapped->size() - 2);
}

std::optional<std::u32string> nfc(std::u32string const& text) {
    std::vector<uint32_t> const input(text.begin(), text.end());
    size_t length = 0;
    std::unique_ptr<uint32_t, decltype(&std::free)> const normalised(
        u32_normalize(UNINORM_NFC, input.data(), input.size(), nullptr, &length), &std::free);
    if (!normalised)
        return std::nullopt;
    return std::u32string(normalised.get(), normalised.get() + length);
}

}  // namespace

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(static_cast<unsigned char>(label[0])) == 'x' &&
           ascii_lower(static_cast<unsigned char>(label[1])) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

std::optional<std::u32string> uts46_map(std::u32string const& input) {
    std::u32string mapped;
    mapped.reserve(input.size());
    bool ascii = true;
    // One table lookup per distinct code point: a long name repeats few.
    std::unordered_map<char32_t, std::optional<std::u32string>> looked_up;
    for (char32_t cp : input) {
        if (cp < 0x80) {
            mapped.push_back(ascii_lower(static_cast<unsigned char>(cp)));
            continue;
        }
        ascii = false;
        if (is_deviation(cp)) {
            mapped.push_back(cp);
            continue;
        }
        auto [entry, inserted] = looked_up.try_emplace(cp);
        if (inserted)
            entry->second = table_mapping(cp);
        if (!entry->second)
            return std::nullopt;
        mapped += *entry->second;
    }
    if (ascii)
        return mapped;  // already normalised
    return nfc(mapped);
}

}  // namespace corbelwick::url_detail
