#pragma once
// The user's updater settings and their file `updater-preferences.json`.

#include "common/result.hpp"
#include "common/semver.hpp"
#include "updater/policy/channel.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::updater::preferences {

inline constexpr std::string_view kFileName = "updater-preferences.json";
// No record a save writes comes near this (a snoozed candidate is the identity of a
// manifest of at most 1 MiB); a larger file, or an endless device linked in its place,
// is refused before it is read into memory.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

struct Preferences {
    std::uint32_t schema_version = 1;
    policy::Channel channel = policy::Channel::stable;
    bool auto_check = true;
    bool auto_download = true;
    std::optional<std::string> snoozed_candidate;
    std::uint64_t snoozed_until = 0;  // Unix seconds; 0 when nothing is snoozed
    std::optional<std::string> expected_version;

    // The defaults: the preview channel when the running version is a pre-release.
    static Preferences defaults(Version const& running);

    // All seven members in declaration order, nulls included.
    nlohmann::ordered_json to_json() const;
    // The file's form: two-space indentation, no final line break.
    std::string pretty() const;
    // The form inside the update snapshot: no whitespace.
    std::string compact() const;

    // Writes the file atomically (temporary ".tmp" + six letters and digits beside it,
    // mode 0600, synced, renamed over `path`, directory synced). Errors begin
    // "UPDATE_PREFERENCES_WRITE_FAILED: "; a failed save leaves the old file and no
    // temporary file.
    Result<void> save(std::filesystem::path const& path) const;

    bool operator==(Preferences const&) const = default;
};

// Reads the record strictly: one JSON object with only the seven keys, each at most once
// (schemaVersion, channel, autoCheck, autoDownload, snoozedUntil required), or an array
// of exactly seven values in member order; no byte-order mark; integers without
// fraction or exponent. The error text describes the fault (naming a missing, unknown or
// repeated member). The schema version is not judged here.
Result<Preferences> parse_preferences(std::string_view bytes);

// What the update service starts with: the preferences, or none with the error that made
// them unavailable; and the update error, if any (also set when the preferences loaded
// but the last install did not take effect).
struct LoadOutcome {
    std::optional<Preferences> preferences;
    std::optional<Error> error;
};

// Loads the file once at start-up: creates it with the defaults when missing, refuses an
// unreadable, invalid or unsupported file without touching it, then applies the
// expected-version rule: an expected version equal to or older than the running one means
// the install took effect (cleared and saved); a newer one (or one that is not a version)
// gives "UPDATE_NOT_APPLIED: expected {}" and stays stored.
LoadOutcome load_preferences(std::filesystem::path const& path, Version const& running);

}  // namespace corbelwick::updater::preferences
