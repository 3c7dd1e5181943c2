#include "manifest/acl/permissions.hpp"

#include <algorithm>

namespace corbelwick::shell {

namespace {

constexpr int kMaxSetDepth = 8;

Result<std::vector<std::string>> read_text_list(nlohmann::json const& value, std::string const& what) {
    if (!value.is_array()) return Error(what + " must be a list of texts");
    std::vector<std::string> out;
    for (auto const& item : value) {
        if (!item.is_string()) return Error(what + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<void> require_exact_keys(nlohmann::json const& value, std::vector<std::string> const& keys,
                                std::string const& what) {
    if (!value.is_object()) return Error(what + " must be an object");
    for (auto const& key : keys)
        if (!value.contains(key)) return Error(what + " lacks \"" + key + "\"");
    for (auto const& [key, member] : value.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            return Error(what + " has an unknown member \"" + key + "\"");
    return {};
}

Result<void> expand_into(PermissionManifests const& manifests, PermissionRef const& ref,
                         std::string const& text, int depth,
                         std::vector<std::pair<std::string, Permission const*>>& out);

Result<void> expand_members(PermissionManifests const& manifests, std::string const& manifest_key,
                            std::vector<std::string> const& members, int depth,
                            std::vector<std::pair<std::string, Permission const*>>& out) {
    for (auto const& member : members) {
        // A member with a colon is a full reference; a bare one names a permission or set
        // of the same manifest.
        PermissionRef ref;
        if (member.find(':') != std::string::npos) {
            ref = TRY(parse_permission_ref(member));
        } else {
            ref = {manifest_key, member};
        }
        TRY(expand_into(manifests, ref, member, depth + 1, out));
    }
    return {};
}

Result<void> expand_into(PermissionManifests const& manifests, PermissionRef const& ref,
                         std::string const& text, int depth,
                         std::vector<std::pair<std::string, Permission const*>>& out) {
    if (depth > kMaxSetDepth) return Error("Permission " + text + " nests sets too deeply");
    auto manifest = manifests.find(ref.manifest);
    if (manifest == manifests.end()) return Error("Permission " + text + " not found");
    auto const& m = manifest->second;
    if (ref.name == "default") {
        if (!m.default_set) return Error("Permission " + text + " not found");
        return expand_members(manifests, ref.manifest, *m.default_set, depth, out);
    }
    if (auto p = m.permissions.find(ref.name); p != m.permissions.end()) {
        out.emplace_back(ref.manifest, &p->second);
        return {};
    }
    if (auto s = m.sets.find(ref.name); s != m.sets.end())
        return expand_members(manifests, ref.manifest, s->second, depth, out);
    return Error("Permission " + text + " not found");
}

bool is_ref_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
}

}  // namespace

Result<PermissionManifest> read_permission_manifest(nlohmann::json const& value) {
    TRY(require_exact_keys(value, {"default", "permissions", "sets"}, "a permission manifest"));
    PermissionManifest manifest;
    if (!value["default"].is_null())
        manifest.default_set = TRY(read_text_list(value["default"], "a default set"));
    if (!value["permissions"].is_object()) return Error("\"permissions\" must be an object");
    for (auto const& [id, entry] : value["permissions"].items()) {
        TRY(require_exact_keys(entry, {"allow", "deny"}, "permission " + id));
        Permission permission{id, TRY(read_text_list(entry["allow"], "permission " + id)),
                              TRY(read_text_list(entry["deny"], "permission " + id))};
        manifest.permissions.emplace(id, std::move(permission));
    }
    if (!value["sets"].is_object()) return Error("\"sets\" must be an object");
    for (auto const& [id, members] : value["sets"].items())
        manifest.sets.emplace(id, TRY(read_text_list(members, "set " + id)));
    return manifest;
}

Result<PermissionManifests> read_permission_manifests(nlohmann::json const& value) {
    if (!value.is_object()) return Error("permission manifests must be an object");
    PermissionManifests manifests;
    for (auto const& [key, manifest] : value.items())
        manifests.emplace(key, TRY(read_permission_manifest(manifest)));
    return manifests;
}

Result<PermissionRef> parse_permission_ref(std::string_view text) {
    auto invalid = [&] { return Error("invalid permission identifier \"" + std::string(text) + "\""); };
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_ref_char)) return invalid();
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return PermissionRef{std::string(kAppManifestKey), std::string(text)};
    auto prefix = text.substr(0, colon);
    auto name = text.substr(colon + 1);
    if (prefix.empty() || name.empty() || prefix.front() == ':' || prefix.back() == ':' ||
        prefix.find("::") != std::string_view::npos)
        return invalid();
    return PermissionRef{std::string(prefix), std::string(name)};
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == kAppManifestKey) return std::string(command);
    auto plugin = manifest_key;
    if (plugin.starts_with("core:")) plugin.remove_prefix(5);
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

Result<std::vector<std::pair<std::string, Permission const*>>> expand_permission(
    PermissionManifests const& manifests, std::string_view reference) {
    auto ref = TRY(parse_permission_ref(reference));
    std::vector<std::pair<std::string, Permission const*>> out;
    TRY(expand_into(manifests, ref, std::string(reference), 0, out));
    return out;
}

}  // namespace corbelwick::shell
