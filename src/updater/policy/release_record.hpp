#pragma once
// The updater package's own reading of a release manifest: the release record it needs
// (version, notes, publication date, and per platform the package URL and signature).
// The manifest rules are applied on top of this reading.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace corbelwick::updater {

struct PlatformRelease {
    std::string url;
    std::string signature;
};

struct ReleaseRecord {
    std::string version;  // as written; a leading "v" is tolerated by this reader
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformRelease> platforms;
};

// Refuses a document that is not such a record: not an object, a version that is not a
// (possibly "v"-prefixed) semantic version, notes or pub_date of the wrong type, a
// pub_date that is not RFC 3339, platforms missing or not an object, an entry without
// a string url that parses as a URL or without a string signature.
Result<ReleaseRecord> read_release_record(nlohmann::json const& document);

}  // namespace corbelwick::updater
