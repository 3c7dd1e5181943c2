#pragma once
// Permission manifests: what each permission identifier allows or denies, and the sets
// that name several permissions at once. Capabilities grant permissions by reference:
//   "allow-desktop-info"        the program's own manifest (a bare identifier)
//   "core:event:allow-listen"   the manifest "core:event", permission "allow-listen"
//   "core:default"              the manifest "core", its default set
// A command allowed by the program's own manifest has the bare command name as its key
// ("desktop_info"); a command of a shell manifest "core:<plugin>" or "<plugin>" has the
// key "plugin:<plugin>|<command>" ("plugin:event|listen").

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::shell {

// The key under which the program's own manifest is kept beside the shell's manifests.
// No shell manifest can take it: theirs are "core", "core:<name>" or a plugin name.
inline constexpr std::string_view kAppManifestKey = "__app__";

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    bool operator==(Permission const&) const = default;
};

struct PermissionManifest {
    // Members of the set "default", when the manifest has one.
    std::optional<std::vector<std::string>> default_set;
    std::map<std::string, Permission> permissions;            // by identifier
    std::map<std::string, std::vector<std::string>> sets;     // set identifier -> members
    bool operator==(PermissionManifest const&) const = default;
};

using PermissionManifests = std::map<std::string, PermissionManifest, std::less<>>;

// Reads one manifest from its data form:
//   {"default": null | [members], "permissions": {"id": {"allow": [...], "deny": [...]}},
//    "sets": {"id": [members]}}
// Every key is required, nothing else is allowed.
Result<PermissionManifest> read_permission_manifest(nlohmann::json const& value);
// Reads {"<manifest key>": <manifest>, ...}.
Result<PermissionManifests> read_permission_manifests(nlohmann::json const& value);

struct PermissionRef {
    std::string manifest;  // kAppManifestKey for a bare identifier
    std::string name;      // a permission, a set, or "default"
    bool operator==(PermissionRef const&) const = default;
};

// Splits a reference at its last colon; a reference without one names the program's own
// manifest. Refuses empty parts and characters other than a-z, 0-9, "-", "_" and ":".
Result<PermissionRef> parse_permission_ref(std::string_view text);

// The command key for `command` allowed by the manifest with key `manifest_key`.
std::string command_key(std::string_view manifest_key, std::string_view command);

// The permissions a reference stands for, sets expanded (depth-limited, so a cycle in
// the data is an error, not a hang). Fails with "Permission <ref> not found" for an
// identifier that no manifest knows.
Result<std::vector<std::pair<std::string, Permission const*>>> expand_permission(
    PermissionManifests const& manifests, std::string_view reference);

}  // namespace corbelwick::shell
