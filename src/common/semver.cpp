#include "common/semver.hpp"

namespace corbelwick {
// Stub: being written.
std::string Version::to_string() const { return {}; }
std::string Version::prerelease_text() const { return {}; }
std::strong_ordering Version::operator<=>(Version const&) const { return std::strong_ordering::equal; }
bool Version::operator==(Version const&) const { return true; }
bool Version::identical(Version const&) const { return true; }
Result<Version> parse_version(std::string_view) { return Error("not implemented"); }
}  // namespace corbelwick
