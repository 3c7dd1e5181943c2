#pragma once
// Semantic Versioning 2.0.0: strict parsing, canonical text and precedence.

#include "common/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated pre-release identifiers ("rc", "8" for "-rc.8"); empty for a release.
    std::vector<std::string> prerelease;
    // Dot-separated build metadata identifiers; ignored by precedence.
    std::vector<std::string> build;

    bool is_prerelease() const { return !prerelease.empty(); }
    bool has_build() const { return !build.empty(); }

    // "MAJOR.MINOR.PATCH[-PRE][+BUILD]", e.g. "0.3.0-rc.8".
    std::string to_string() const;
    // The pre-release part joined with dots ("rc.8"), empty for a release.
    std::string prerelease_text() const;

    // Precedence: major, minor, patch numerically, then a release ranks above any
    // pre-release of the same triple, then pre-release identifiers left to right
    // (numeric ones numerically and below alphanumeric ones, alphanumeric ones by ASCII
    // order, a shorter list below a longer one it prefixes). Build metadata is ignored,
    // so 1.0.0+a and 1.0.0+b compare equal under <=> (use identical() for the text).
    std::strong_ordering operator<=>(Version const& other) const;
    // Equal precedence (build metadata ignored).
    bool operator==(Version const& other) const;
    // Equal in every part, build metadata included.
    bool identical(Version const& other) const;
};

// Strict: exactly "MAJOR.MINOR.PATCH" with optional "-PRE" and "+BUILD"; no leading
// "v", no surrounding blanks, no leading zeros in numeric parts or numeric pre-release
// identifiers, no empty identifiers, identifiers of [0-9A-Za-z-] only, numbers that fit
// 64 bits. The error text says what is wrong ("leading zero in major version", ...).
Result<Version> parse_version(std::string_view text);

}  // namespace corbelwick
