#include "common/base64.hpp"
#include "manifest/assets.hpp"
#include "manifest/configuration.hpp"
#include "manifest/context.hpp"

#include <gtest/gtest.h>

namespace corbelwick::manifest {
namespace {

TEST(Configuration, TopLevelValues) {
    auto config = packaged_configuration();
    EXPECT_EQ(config.product_name, "CorbelWick");
    EXPECT_EQ(config.version, "0.3.0-rc.8");
    EXPECT_EQ(config.identifier, "tamarox.corbelwick");
    EXPECT_EQ(config.dev_url, "http://localhost:3000/dashboard/chat");
    EXPECT_EQ(config.frontend_dist, "../placeholder-dist");
    EXPECT_EQ(config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
}

TEST(Configuration, OneMainWindowEntryNotCreatedAtStart) {
    auto config = packaged_configuration();
    ASSERT_EQ(config.windows.size(), 1u);
    auto const* main = config.window_entry("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->url, platform::WindowUrl::packaged("index.html"));
    EXPECT_EQ(main->title, "CorbelWick");
    EXPECT_EQ(main->width, 1280);
    EXPECT_EQ(main->height, 840);
    EXPECT_EQ(main->min_width, 800);
    EXPECT_EQ(main->min_height, 600);
    EXPECT_FALSE(main->create_at_start);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->resizable);
    EXPECT_EQ(config.window_entry("hub"), nullptr);
}

TEST(Configuration, ExactlyTwoPluginEntries) {
    auto config = packaged_configuration();
    ASSERT_EQ(config.plugins.size(), 2u);
    EXPECT_EQ(config.plugins.begin().key(), "deep-link");
    EXPECT_EQ(config.plugin("deep-link")->dump(), R"({"desktop":{"schemes":["corbelwick"]}})");
    auto const* updater = config.plugin("updater");
    ASSERT_NE(updater, nullptr);
    std::vector<std::string> keys;
    for (auto const& [key, value] : updater->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    EXPECT_EQ((*updater)["endpoints"],
              nlohmann::ordered_json::array({std::string(update_origin()) + "/updates/stable.json"}));
    EXPECT_EQ((*updater)["windows"].dump(), R"({"installMode":"passive"})");
    for (auto name : {"single-instance", "opener", "dialog"}) EXPECT_EQ(config.plugin(name), nullptr) << name;
}

TEST(Configuration, UpdaterKeyIsABase64MinisignPublicKeyFile) {
    auto key = packaged_configuration().plugin("updater")->at("pubkey").get<std::string>();
    auto file = base64_decode(key);
    ASSERT_TRUE(file) << file.error().message;
    auto newline = file->find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(file->starts_with("untrusted comment: "));
    auto key_line = file->substr(newline + 1);
    EXPECT_TRUE(key_line.starts_with("RW"));
    // The key itself (its comment names the key's id in hexadecimal without leading
    // zeros, so the file's length varies with the key).
    EXPECT_EQ(key_line.size(), 57u);
    EXPECT_TRUE(key_line.ends_with("\n"));
    EXPECT_EQ(key_line.find('\n'), key_line.size() - 1) << "exactly two lines";
}

TEST(Configuration, BuildSettingOriginsAreHttpsPlaceholders) {
    for (auto origin : {web_origin(), api_origin(), update_origin()}) {
        EXPECT_TRUE(origin.starts_with("https://")) << origin;
        EXPECT_FALSE(origin.ends_with("/")) << origin;
    }
}

TEST(PackageInfo, VersionAndNames) {
    auto info = package_info();
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->name, "CorbelWick");
    EXPECT_EQ(info->name, packaged_configuration().product_name);
    EXPECT_EQ(info->package_name, "corbelwick-desktop");
    EXPECT_EQ(info->description, "CorbelWick desktop app");
    EXPECT_EQ(info->authors, "");
    EXPECT_EQ(info->version.major, 0u);
    EXPECT_EQ(info->version.minor, 3u);
    EXPECT_EQ(info->version.patch, 0u);
    EXPECT_EQ(info->version.prerelease_text(), "rc.8");
    EXPECT_FALSE(info->version.has_build());
    EXPECT_EQ(info->version.to_string(), "0.3.0-rc.8");
}

TEST(Assets, OnlyThePlaceholderPage) {
    auto assets = AssetTable::embedded();
    EXPECT_EQ(assets.paths(), std::vector<std::string>{"/index.html"});
    auto page = assets.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 376u);
    EXPECT_TRUE(page->starts_with("<!doctype html>"));
    for (auto part : {"<html lang=\"en\">", "<meta charset=\"utf-8\" />",
                      "content=\"width=device-width, initial-scale=1\"", "<title>CorbelWick Desktop</title>",
                      "<h1>CorbelWick Desktop</h1>",
                      "<p>This placeholder is used only until the web app has a packaged desktop build target.</p>"})
        EXPECT_NE(page->find(part), std::string::npos) << part;
    EXPECT_EQ(page->find("<script"), std::string::npos);
    for (auto other : {"index.html", "/INDEX.html", "/", "/index.htm", "/index.html/"})
        EXPECT_FALSE(assets.get(other)) << other;
    EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(Icon, DefaultWindowIconIs32By32Rgba) {
    auto icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    EXPECT_EQ(icon.rgba.size(), 4096u);
}

}  // namespace
}  // namespace corbelwick::manifest
