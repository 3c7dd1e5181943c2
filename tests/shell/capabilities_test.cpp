#include "manifest/acl/authority.hpp"
#include "shell/access/native_access.hpp"
#include "shell/access/preview_capabilities.hpp"
#include "shell/access/runtime_capabilities.hpp"
#include "shell/shell_harness.hpp"

namespace corbelwick::shell {
namespace {

Url url(std::string_view text) { return Url::parse(text).value(); }

TEST(RuntimeCapabilities, ExactPermissionListsAndWindows) {
    auto caps = runtime_capabilities(url("https://example.test/dashboard/chat"));
    ASSERT_EQ(caps.size(), 4u);
    EXPECT_EQ(caps[0].identifier, "configured-web-window");
    EXPECT_EQ(caps[0].windows, std::vector<std::string>{"main"});
    EXPECT_FALSE(caps[0].local);
    EXPECT_EQ(caps[0].permissions,
              (std::vector<std::string>{
                  "core:default", "allow-get-update-state", "allow-check-for-updates", "allow-download-update",
                  "allow-install-update", "allow-cancel-update-download", "allow-cancel-update-install",
                  "allow-acknowledge-update-save", "allow-set-update-preferences", "allow-snooze-update",
                  "allow-desktop-info", "allow-desktop-titlebar-action", "allow-show-main-window",
                  "allow-get-autostart", "allow-set-autostart", "allow-open-external-url",
                  "allow-local-host-status", "allow-authenticate-local-host", "allow-choose-local-folder",
                  "allow-disconnect-local-host", "allow-choose-working-directory", "allow-enable-local-host",
                  "allow-hub-window-action", "allow-hub-window-send"}));
    EXPECT_EQ(caps[1].identifier, "configured-hub-window");
    EXPECT_EQ(caps[1].windows, std::vector<std::string>{"hub"});
    EXPECT_FALSE(caps[1].local);
    EXPECT_EQ(caps[1].permissions,
              (std::vector<std::string>{"core:event:allow-listen", "core:event:allow-unlisten", "allow-desktop-info",
                                        "allow-open-external-url", "allow-hub-window-action",
                                        "allow-hub-window-send"}));
    EXPECT_EQ(caps[2].identifier, "preview-openers");
    EXPECT_EQ(caps[2].windows, (std::vector<std::string>{"main", "hub"}));
    EXPECT_TRUE(caps[2].local);
    EXPECT_EQ(caps[2].permissions, std::vector<std::string>{"allow-open-file-preview"});
    EXPECT_EQ(caps[3].identifier, "preview-reader");
    EXPECT_EQ(caps[3].windows, std::vector<std::string>{"preview"});
    EXPECT_TRUE(caps[3].local);
    EXPECT_EQ(caps[3].permissions, (std::vector<std::string>{"allow-desktop-info", "allow-read-file-preview",
                                                             "allow-close-file-preview"}));
    for (auto const& cap : caps) {
        EXPECT_TRUE(cap.webviews.empty());
        EXPECT_EQ(cap.remote_urls, std::vector<std::string>{"https://example.test"});
    }
}

TEST(RuntimeCapabilities, RemoteUrlIsTheOriginWithANonDefaultPortOnly) {
    EXPECT_EQ(native_access::web_capability(url("https://example.test:8443/dashboard/chat")).remote_urls,
              std::vector<std::string>{"https://example.test:8443"});
    EXPECT_EQ(native_access::hub_capability(url("https://example.test:443/dashboard/chat")).remote_urls,
              std::vector<std::string>{"https://example.test"});
    EXPECT_EQ(preview_window::opener_capability(url("https://EXAMPLE.test/a?b#c")).remote_urls,
              std::vector<std::string>{"https://example.test"});
}

TEST(RuntimeCapabilities, OnePortDoesNotOpenAnother) {
    auto context = testing::test_context();
    ASSERT_TRUE(add_runtime_capabilities(*context.authority, url("https://example.test:8443/dashboard/chat")));
    auto check = [&](std::string_view page) {
        return context.authority->check("check_for_updates", "main", "main", PageOrigin::remote(url(page))).has_value();
    };
    EXPECT_TRUE(check("https://example.test:8443/dashboard"));
    EXPECT_FALSE(check("https://example.test/dashboard"));
}

PermissionManifests small_manifests() {
    PermissionManifests manifests;
    PermissionManifest app;
    app.permissions["allow-a"] = {"allow-a", {"a"}, {}};
    app.permissions["deny-a"] = {"deny-a", {}, {"a"}};
    app.permissions["allow-b"] = {"allow-b", {"b"}, {}};
    app.sets["both"] = {"allow-a", "allow-b"};
    app.sets["loop"] = {"loop"};
    manifests.emplace(std::string(kAppManifestKey), app);
    PermissionManifest event;
    event.default_set = std::vector<std::string>{"allow-listen"};
    event.permissions["allow-listen"] = {"allow-listen", {"listen"}, {}};
    manifests.emplace("core:event", event);
    PermissionManifest core;
    core.default_set = std::vector<std::string>{"core:event:default"};
    manifests.emplace("core", core);
    return manifests;
}

TEST(PermissionRefs, Parsing) {
    struct Case {
        std::string_view text;
        std::string_view manifest;
        std::string_view name;
    };
    Case const good[] = {
        {"allow-desktop-info", kAppManifestKey, "allow-desktop-info"},
        {"core:default", "core", "default"},
        {"core:event:allow-listen", "core:event", "allow-listen"},
        {"deep-link:default", "deep-link", "default"},
    };
    for (auto const& c : good) {
        auto ref = parse_permission_ref(c.text);
        ASSERT_TRUE(ref) << c.text;
        EXPECT_EQ(ref->manifest, c.manifest);
        EXPECT_EQ(ref->name, c.name);
    }
    for (auto bad : {"", ":", "core:", ":default", "core::x", "Allow-x", "allow x", "core:event:"})
        EXPECT_FALSE(parse_permission_ref(bad)) << bad;
    EXPECT_EQ(command_key(kAppManifestKey, "desktop_info"), "desktop_info");
    EXPECT_EQ(command_key("core:event", "listen"), "plugin:event|listen");
    EXPECT_EQ(command_key("dialog", "message"), "plugin:dialog|message");
}

TEST(Authority, SetsExpandAndDefaultsChain) {
    auto manifests = small_manifests();
    auto grants = resolve_capabilities(manifests, {{"c", {"w"}, {}, true, {}, {"both", "core:default"}}});
    ASSERT_TRUE(grants) << grants.error().message;
    std::vector<std::string> keys;
    for (auto const& [key, entries] : grants->allowed) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "plugin:event|listen"}));
    auto loop = resolve_capabilities(manifests, {{"c", {"w"}, {}, true, {}, {"loop"}}});
    EXPECT_FALSE(loop);
}

TEST(Authority, AddingACapabilityWithAnUnknownPermissionFailsWhole) {
    Authority authority(small_manifests(), {});
    auto added = authority.add_capability({"c", {"w"}, {}, true, {}, {"allow-a", "allow-nothing"}});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, "Permission allow-nothing not found");
    EXPECT_FALSE(authority.check("a", "w", "w", PageOrigin::packaged()));
    for (auto bad : {"core:nothing", "nothing:default", "allow-listen", "core:event:allow-nothing"})
        EXPECT_FALSE(authority.add_capability({"c", {"w"}, {}, true, {}, {bad}})) << bad;
    EXPECT_FALSE(authority.add_capability({"c", {"w"}, {}, false, {"https://x.test/path"}, {"allow-a"}}));
    EXPECT_FALSE(authority.add_capability({"c", {"w"}, {}, false, {"nonsense"}, {"allow-a"}}));
    EXPECT_TRUE(authority.add_capability({"c", {"w"}, {}, true, {}, {"allow-a"}}));
    EXPECT_TRUE(authority.check("a", "w", "w", PageOrigin::packaged()));
}

TEST(Authority, DeniedCommandsAreRefusedWhateverIsGranted) {
    Authority authority(small_manifests(), {});
    ASSERT_TRUE(authority.add_capability({"c", {"w"}, {}, true, {}, {"allow-a", "allow-b"}}));
    ASSERT_TRUE(authority.add_capability({"d", {"other"}, {}, true, {}, {"deny-a"}}));
    EXPECT_EQ(authority.check("a", "w", "w", PageOrigin::packaged()).error().message, "Command a not allowed by ACL");
    EXPECT_TRUE(authority.check("b", "w", "w", PageOrigin::packaged()));
}

TEST(Authority, WebviewLabelsMatchAsWellAsWindowLabels) {
    Authority authority(small_manifests(), {});
    ASSERT_TRUE(authority.add_capability({"c", {}, {"view"}, true, {}, {"allow-a"}}));
    EXPECT_TRUE(authority.check("a", "any", "view", PageOrigin::packaged()));
    EXPECT_FALSE(authority.check("a", "view2", "views", PageOrigin::packaged()));
}

TEST(Authority, WithoutTheOwnManifestFlagLocalOwnCommandsPass) {
    ResolvedGrants grants;
    grants.own_manifest = false;
    Authority authority(small_manifests(), grants);
    EXPECT_TRUE(authority.check("a", "w", "w", PageOrigin::packaged()));
    EXPECT_FALSE(authority.check("plugin:event|listen", "w", "w", PageOrigin::packaged()));
    EXPECT_FALSE(authority.check("a", "w", "w", PageOrigin::remote(url("https://x.test/"))));
}

TEST(Authority, ConcurrentChecksWhileCapabilitiesAreAdded) {
    Authority authority(small_manifests(), {});
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) (void)authority.check("a", "w", "w", PageOrigin::packaged());
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(authority.add_capability({"c" + std::to_string(i), {"w"}, {}, true, {}, {"allow-a"}}));
    stop = true;
    reader.join();
    EXPECT_EQ(authority.grants().allowed.at("a").size(), 200u);
}

}  // namespace
}  // namespace corbelwick::shell
