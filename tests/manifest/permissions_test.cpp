#include "manifest/permission_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace corbelwick::manifest {
namespace {

std::string kebab(std::string text) {
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

TEST(AppPermissions, AnAllowAndADenyForEach26Commands) {
    auto manifest = app_permission_manifest();
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_FALSE(manifest->default_set);
    EXPECT_TRUE(manifest->sets.empty());
    ASSERT_EQ(manifest->permissions.size(), 52u);

    std::vector<std::string> ids;
    std::set<std::string> allowed, denied;
    for (auto const& [id, permission] : manifest->permissions) {
        ids.push_back(id);
        EXPECT_EQ(permission.identifier, id);
        ASSERT_EQ(permission.allowed_commands.size() + permission.denied_commands.size(), 1u) << id;
        if (id.starts_with("allow-")) {
            ASSERT_EQ(permission.allowed_commands.size(), 1u) << id;
            EXPECT_EQ(id, "allow-" + kebab(permission.allowed_commands[0]));
            allowed.insert(permission.allowed_commands[0]);
        } else {
            ASSERT_TRUE(id.starts_with("deny-")) << id;
            ASSERT_EQ(permission.denied_commands.size(), 1u) << id;
            EXPECT_EQ(id, "deny-" + kebab(permission.denied_commands[0]));
            denied.insert(permission.denied_commands[0]);
        }
    }
    // Map order: the 26 allows, then the 26 denies.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_TRUE(ids[25].starts_with("allow-"));
    EXPECT_TRUE(ids[26].starts_with("deny-"));
    EXPECT_EQ(allowed.size(), 26u);
    EXPECT_EQ(allowed, denied);
    EXPECT_FALSE(allowed.count("sync_tray_locale"));
    for (auto command : {"check_for_updates", "download_update", "install_update", "cancel_update_download",
                         "cancel_update_install", "acknowledge_update_save", "snooze_update",
                         "get_update_state", "set_update_preferences", "open_file_preview",
                         "read_file_preview", "close_file_preview", "desktop_info"})
        EXPECT_TRUE(allowed.count(command)) << command;
}

TEST(ShellPermissions, FifteenManifestsAndOnlyEventListenInTheCoreSets) {
    auto manifests = permission_manifests();
    ASSERT_TRUE(manifests) << manifests.error().message;
    std::vector<std::string> keys;
    for (auto const& [key, manifest] : *manifests) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{std::string(shell::kAppManifestKey), "core", "core:app",
                                              "core:event", "core:image", "core:menu", "core:path",
                                              "core:resources", "core:tray", "core:webview", "core:window",
                                              "deep-link", "dialog", "opener", "updater"}));
    auto expanded = shell::expand_permission(*manifests, "core:default");
    ASSERT_TRUE(expanded) << expanded.error().message;
    std::vector<std::string> commands;
    for (auto const& [manifest, permission] : *expanded)
        for (auto const& command : permission->allowed_commands) commands.push_back(shell::command_key(manifest, command));
    EXPECT_EQ(commands, (std::vector<std::string>{"plugin:event|listen", "plugin:event|unlisten"}));
}

TEST(CompiledInGrants, TableOfOwnAndEventCommandsForPackagedPages) {
    auto manifests = permission_manifests();
    auto capabilities = compiled_in_capabilities();
    ASSERT_TRUE(manifests && capabilities);
    ASSERT_EQ(capabilities->size(), 2u);
    EXPECT_EQ((*capabilities)[0].windows, std::vector<std::string>{"hub"});
    EXPECT_EQ((*capabilities)[1].windows, std::vector<std::string>{"main"});
    auto grants = shell::resolve_capabilities(*manifests, *capabilities);
    ASSERT_TRUE(grants) << grants.error().message;
    EXPECT_TRUE(grants->denied.empty());
    EXPECT_TRUE(grants->own_manifest);

    std::map<std::string, std::vector<std::string>> expected = {
        {"authenticate_local_host", {"main"}}, {"choose_local_folder", {"main"}},
        {"choose_working_directory", {"main"}}, {"desktop_info", {"hub", "main"}},
        {"desktop_titlebar_action", {"main"}}, {"disconnect_local_host", {"main"}},
        {"enable_local_host", {"main"}},       {"get_autostart", {"main"}},
        {"hub_window_action", {"hub", "main"}}, {"hub_window_send", {"hub", "main"}},
        {"local_host_status", {"main"}},       {"open_external_url", {"hub", "main"}},
        {"set_autostart", {"main"}},           {"show_main_window", {"main"}},
        {"plugin:event|listen", {"hub", "main"}}, {"plugin:event|unlisten", {"hub", "main"}},
    };
    std::map<std::string, std::vector<std::string>> actual;
    std::size_t entries = 0;
    for (auto const& [key, list] : grants->allowed) {
        for (auto const& entry : list) {
            EXPECT_TRUE(entry.local) << key;
            EXPECT_FALSE(entry.remote) << key;
            EXPECT_TRUE(entry.webviews.empty()) << key;
            ASSERT_EQ(entry.windows.size(), 1u) << key;
            actual[key].push_back(entry.windows[0]);
            ++entries;
        }
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(entries, 22u);
}

}  // namespace
}  // namespace corbelwick::manifest
