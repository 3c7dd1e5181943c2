#include "manifest/acl/authority.hpp"

#include <algorithm>
#include <mutex>

namespace corbelwick::shell {

namespace {

Result<std::vector<std::string>> text_list(nlohmann::json const& value, char const* key) {
    auto const& list = value[key];
    if (!list.is_array()) return Error(std::string("capability \"") + key + "\" must be a list of texts");
    std::vector<std::string> out;
    for (auto const& item : list) {
        if (!item.is_string()) return Error(std::string("capability \"") + key + "\" must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

bool label_matches(std::vector<std::string> const& patterns, std::string_view label) {
    return std::find(patterns.begin(), patterns.end(), label) != patterns.end();
}

// A remote URL of a capability names an origin: scheme, host and optional port, with at
// most a "/" path and nothing else, so that "applies to every page of exactly this
// origin" is what the text says.
Result<Origin> parse_remote_origin(std::string const& text) {
    auto url = Url::parse(text);
    if (!url) return Error("invalid remote URL \"" + text + "\": " + url.error().message);
    auto origin = url->origin();
    if (origin.is_opaque() || url->has_credentials() || url->pathname() != "/" || url->query() ||
        url->fragment())
        return Error("invalid remote URL \"" + text + "\": not an origin");
    return origin;
}

bool own_command(std::string_view key) { return !key.starts_with("plugin:"); }

}  // namespace

Result<Capability> read_capability(nlohmann::json const& value) {
    static const std::vector<std::string> keys = {"identifier", "windows", "webviews",
                                                  "local",      "remote",  "permissions"};
    if (!value.is_object()) return Error("a capability must be an object");
    for (auto const& key : keys)
        if (!value.contains(key)) return Error("a capability lacks \"" + key + "\"");
    if (value.size() != keys.size()) return Error("a capability has unknown members");
    if (!value["identifier"].is_string()) return Error("capability \"identifier\" must be a text");
    if (!value["local"].is_boolean()) return Error("capability \"local\" must be a boolean");
    Capability capability;
    capability.identifier = value["identifier"].get<std::string>();
    capability.windows = TRY(text_list(value, "windows"));
    capability.webviews = TRY(text_list(value, "webviews"));
    capability.local = value["local"].get<bool>();
    capability.remote_urls = TRY(text_list(value, "remote"));
    capability.permissions = TRY(text_list(value, "permissions"));
    return capability;
}

bool GrantEntry::matches(std::string_view window_label, std::string_view webview_label,
                         PageOrigin const& page) const {
    if (local) {
        if (!page.local) return false;
    } else {
        // A URL that carries a user name or password never counts as the trusted origin.
        if (page.local || !page.url || !remote || page.url->has_credentials()) return false;
        if (!remote->same_origin(page.url->origin())) return false;
    }
    return label_matches(webviews, webview_label) || label_matches(windows, window_label);
}

Result<ResolvedGrants> resolve_capabilities(PermissionManifests const& manifests,
                                            std::vector<Capability> const& capabilities) {
    ResolvedGrants grants;
    for (auto const& capability : capabilities) {
        std::vector<GrantEntry> contexts;
        if (capability.local) contexts.push_back({true, std::nullopt, capability.windows, capability.webviews});
        for (auto const& remote : capability.remote_urls)
            contexts.push_back({false, TRY(parse_remote_origin(remote)), capability.windows, capability.webviews});
        for (auto const& reference : capability.permissions) {
            auto permissions = TRY(expand_permission(manifests, reference));
            for (auto const& [manifest_key, permission] : permissions) {
                for (auto const& command : permission->allowed_commands)
                    for (auto const& entry : contexts)
                        grants.allowed[command_key(manifest_key, command)].push_back(entry);
                for (auto const& command : permission->denied_commands)
                    for (auto const& entry : contexts)
                        grants.denied[command_key(manifest_key, command)].push_back(entry);
            }
        }
    }
    return grants;
}

Authority::Authority(PermissionManifests manifests, ResolvedGrants grants)
    : manifests_(std::move(manifests)), grants_(std::move(grants)) {}

Result<void> Authority::add_capability(Capability const& capability) {
    // Resolve outside the lock; merge all at once so a failure adds nothing.
    auto resolved = TRY(resolve_capabilities(manifests_, {capability}));
    std::unique_lock lock(mutex_);
    for (auto& [key, entries] : resolved.allowed) {
        auto& target = grants_.allowed[key];
        target.insert(target.end(), entries.begin(), entries.end());
    }
    for (auto& [key, entries] : resolved.denied) {
        auto& target = grants_.denied[key];
        target.insert(target.end(), entries.begin(), entries.end());
    }
    return {};
}

Result<std::vector<GrantEntry>> Authority::check(std::string_view key, std::string_view window_label,
                                                 std::string_view webview_label,
                                                 PageOrigin const& page) const {
    std::shared_lock lock(mutex_);
    if (!grants_.own_manifest && own_command(key) && page.local) return std::vector<GrantEntry>{};
    if (grants_.denied.find(key) != grants_.denied.end()) return Error(acl_refusal_text(key));
    auto entries = grants_.allowed.find(key);
    if (entries == grants_.allowed.end()) return Error(acl_refusal_text(key));
    std::vector<GrantEntry> matched;
    for (auto const& entry : entries->second)
        if (entry.matches(window_label, webview_label, page)) matched.push_back(entry);
    if (matched.empty()) return Error(acl_refusal_text(key));
    return matched;
}

ResolvedGrants Authority::grants() const {
    std::shared_lock lock(mutex_);
    return grants_;
}

}  // namespace corbelwick::shell
