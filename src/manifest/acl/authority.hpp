#pragma once
// The access-control authority: which command key a page may call from which window on
// which origin. Every call from a page is checked here before the program's dispatcher
// sees it; a call without a matching grant is refused with "Command <key> not allowed by
// ACL".
//
// Grants come from capabilities: a capability names windows (exact, case-sensitive
// labels; no wildcards), a context (the program's own packaged pages, and/or remote
// origins) and permissions by reference (see permissions.hpp). Resolution turns them into
// the grant table: command key -> entries, in capability order.
//
// Thread safety: check() and add_capability() may be called from any thread at once; an
// added capability becomes visible whole (all its entries or none).

#include "common/result.hpp"
#include "common/url/url.hpp"
#include "manifest/acl/permissions.hpp"

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::shell {

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    // Applies to the program's own packaged pages.
    bool local = true;
    // Remote origins it applies to ("https://example.test:8443"); every page of exactly
    // that origin matches.
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions;  // references, in order
    bool operator==(Capability const&) const = default;
};

// Reads {"identifier", "windows", "webviews", "local", "remote", "permissions"}.
Result<Capability> read_capability(nlohmann::json const& value);

// Where the calling page comes from.
struct PageOrigin {
    bool local = false;
    std::optional<Url> url;  // remote pages only

    static PageOrigin packaged() { return {true, std::nullopt}; }
    static PageOrigin remote(Url url) { return {false, std::move(url)}; }
};

struct GrantEntry {
    bool local = true;              // the local context, else remote
    std::optional<Origin> remote;   // the remote origin (remote entries only)
    std::vector<std::string> windows;
    std::vector<std::string> webviews;

    // True when the entry admits a call from this window/web view on this page.
    bool matches(std::string_view window_label, std::string_view webview_label,
                 PageOrigin const& page) const;
};

using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct ResolvedGrants {
    GrantTable allowed;
    GrantTable denied;
    // The program has its own permission manifest: its own commands go through the
    // lookup like every other command, also from packaged pages.
    bool own_manifest = true;
};

// Resolves capabilities, in the given order, into grant tables. Fails on an unknown
// permission ("Permission <ref> not found"), a malformed reference or remote URL.
Result<ResolvedGrants> resolve_capabilities(PermissionManifests const& manifests,
                                            std::vector<Capability> const& capabilities);

inline std::string acl_refusal_text(std::string_view command_key) {
    return "Command " + std::string(command_key) + " not allowed by ACL";
}

class Authority {
public:
    Authority(PermissionManifests manifests, ResolvedGrants grants);
    Authority(Authority const&) = delete;
    Authority& operator=(Authority const&) = delete;

    // Resolves the capability and adds its entries after the existing ones. Fails, adding
    // nothing, when one of its permissions is unknown.
    Result<void> add_capability(Capability const& capability);

    // The entries that admit the call, or the refusal text.
    Result<std::vector<GrantEntry>> check(std::string_view command_key,
                                          std::string_view window_label,
                                          std::string_view webview_label,
                                          PageOrigin const& page) const;

    PermissionManifests const& manifests() const { return manifests_; }
    // A copy of the current tables (for inspection).
    ResolvedGrants grants() const;

private:
    PermissionManifests const manifests_;
    mutable std::shared_mutex mutex_;
    ResolvedGrants grants_;
};

}  // namespace corbelwick::shell
