#include "common/semver.hpp"

namespace corbelwick {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

Result<std::uint64_t> parse_number(std::string_view text, char const* what) {
    if (text.empty()) return Error(std::string("empty ") + what + " version");
    if (!all_digits(text)) return Error(std::string("invalid character in ") + what + " version");
    if (text.size() > 1 && text[0] == '0') return Error(std::string("leading zero in ") + what + " version");
    std::uint64_t value = 0;
    for (char c : text) {
        auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return Error(std::string(what) + " version is too large");
        value = value * 10 + d;
    }
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool prerelease) {
    char const* part = prerelease ? "pre-release" : "build metadata";
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return Error(std::string("empty identifier in ") + part);
        for (char c : id)
            if (!is_identifier_char(c)) return Error(std::string("invalid character in ") + part);
        // Numeric pre-release identifiers compare as numbers, so one spelling each.
        if (prerelease && id.size() > 1 && id[0] == '0' && all_digits(id))
            return Error("leading zero in pre-release identifier");
        identifiers.emplace_back(id);
        if (dot == std::string_view::npos) return identifiers;
        start = dot + 1;
    }
}

std::string join(std::vector<std::string> const& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text.push_back('.');
        text.append(parts[i]);
    }
    return text;
}

// Numeric identifiers have no leading zeros and any length, so a longer one is larger
// and equal lengths compare digit by digit.
std::strong_ordering compare_identifier(std::string const& a, std::string const& b) {
    bool a_numeric = all_digits(a), b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric) return std::strong_ordering::less;
    if (b_numeric) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::prerelease_text() const { return join(prerelease); }

std::string Version::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!prerelease.empty()) text += "-" + join(prerelease);
    if (!build.empty()) text += "+" + join(build);
    return text;
}

std::strong_ordering Version::operator<=>(Version const& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    if (prerelease.empty() || other.prerelease.empty())
        return prerelease.empty() <=> other.prerelease.empty();  // a release ranks higher
    std::size_t common = std::min(prerelease.size(), other.prerelease.size());
    for (std::size_t i = 0; i < common; ++i)
        if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
    return prerelease.size() <=> other.prerelease.size();
}

bool Version::operator==(Version const& other) const { return (*this <=> other) == 0; }

bool Version::identical(Version const& other) const {
    return major == other.major && minor == other.minor && patch == other.patch &&
           prerelease == other.prerelease && build == other.build;
}

Result<Version> parse_version(std::string_view text) {
    if (text.empty()) return Error("empty version");
    Version version;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = TRY(parse_identifiers(core.substr(plus + 1), false));
        core = core.substr(0, plus);
    }
    if (auto hyphen = core.find('-'); hyphen != std::string_view::npos) {
        version.prerelease = TRY(parse_identifiers(core.substr(hyphen + 1), true));
        core = core.substr(0, hyphen);
    }
    std::size_t first = core.find('.');
    if (first == std::string_view::npos) return Error("expected MAJOR.MINOR.PATCH");
    std::size_t second = core.find('.', first + 1);
    if (second == std::string_view::npos) return Error("expected MAJOR.MINOR.PATCH");
    if (core.find('.', second + 1) != std::string_view::npos) return Error("expected MAJOR.MINOR.PATCH");
    version.major = TRY(parse_number(core.substr(0, first), "major"));
    version.minor = TRY(parse_number(core.substr(first + 1, second - first - 1), "minor"));
    version.patch = TRY(parse_number(core.substr(second + 1), "patch"));
    return version;
}

}  // namespace corbelwick
