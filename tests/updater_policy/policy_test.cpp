#include "updater/policy/policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace corbelwick::updater::policy {
namespace {

constexpr std::string_view kOrigin = "https://updates.example.invalid";

std::string signature(std::size_t length = 64) { return std::string(length, 'A'); }

nlohmann::json valid_manifest(std::string const& version = "1.4.0") {
    std::string base = std::string(kOrigin) + "/releases/v" + version + "/";
    return {
        {"version", version},
        {"notes", "Fixes."},
        {"pub_date", "2025-01-31T12:00:00Z"},
        {"platforms",
         {
             {"darwin-aarch64", {{"url", base + "CorbelWick_aarch64.app.tar.gz"}, {"signature", signature()}}},
             {"darwin-x86_64", {{"url", base + "CorbelWick_x64.app.tar.gz"}, {"signature", signature()}}},
             {"windows-x86_64", {{"url", base + "CorbelWick_x64-setup.exe"}, {"signature", signature()}}},
             {"linux-x86_64", {{"url", base + "CorbelWick_amd64.AppImage"}, {"signature", signature()}}},
         }},
        {"corbelwick", {{"schemaVersion", 1}, {"distribution", "active"}, {"revision", 3}, {"reason", ""}}},
    };
}

using Mutation = std::function<void(nlohmann::json&)>;

struct ManifestCase {
    char const* name;
    Mutation mutate;
    bool valid_on_stable;
    bool valid_on_preview;
};

nlohmann::json& linux_entry(nlohmann::json& m) { return m["platforms"]["linux-x86_64"]; }
void set_linux_url(nlohmann::json& m, std::string const& url) { linux_entry(m)["url"] = url; }
std::string linux_base() { return std::string(kOrigin) + "/releases/v1.4.0/"; }

TEST(ManifestPolicy, AppliesEveryRule) {
    ManifestCase const cases[] = {
        {"valid", [](auto&) {}, true, true},
        {"leading v", [](auto& m) { m["version"] = "v1.4.0"; }, false, false},
        {"build metadata", [](auto& m) { m["version"] = "1.4.0+build.7"; }, false, false},
        {"pre-release", [](auto& m) { m = valid_manifest("1.4.0-rc.1"); }, false, true},
        {"version not a string", [](auto& m) { m["version"] = 140; }, false, false},
        {"blank around version", [](auto& m) { m["version"] = " 1.4.0"; }, false, false},
        {"revision 0", [](auto& m) { m["corbelwick"]["revision"] = 0; }, false, false},
        {"revision -1", [](auto& m) { m["corbelwick"]["revision"] = -1; }, false, false},
        {"revision 1.0", [](auto& m) { m["corbelwick"]["revision"] = 1.0; }, false, false},
        {"revision 2^53", [](auto& m) { m["corbelwick"]["revision"] = 9007199254740992ULL; }, false, false},
        {"revision 1", [](auto& m) { m["corbelwick"]["revision"] = 1; }, true, true},
        {"revision 2^53-1", [](auto& m) { m["corbelwick"]["revision"] = 9007199254740991ULL; }, true, true},
        {"reason 8000 bytes", [](auto& m) { m["corbelwick"]["reason"] = std::string(8000, 'r'); }, true, true},
        {"reason 8001 bytes", [](auto& m) { m["corbelwick"]["reason"] = std::string(8001, 'r'); }, false, false},
        {"reason multibyte over", [](auto& m) { m["corbelwick"]["reason"] = std::string(7999, 'r') + "\xc3\xa9"; },
         false, false},
        {"notes 262144", [](auto& m) { m["notes"] = std::string(262144, 'n'); }, true, true},
        {"notes 262145", [](auto& m) { m["notes"] = std::string(262145, 'n'); }, false, false},
        {"no notes", [](auto& m) { m.erase("notes"); }, false, false},
        {"no pub_date", [](auto& m) { m.erase("pub_date"); }, false, false},
        {"pub_date null", [](auto& m) { m["pub_date"] = nullptr; }, false, false},
        {"pub_date not RFC 3339", [](auto& m) { m["pub_date"] = "2025-02-30T12:00:00Z"; }, false, false},
        {"schemaVersion 1.0", [](auto& m) { m["corbelwick"]["schemaVersion"] = 1.0; }, false, false},
        {"schemaVersion string", [](auto& m) { m["corbelwick"]["schemaVersion"] = "1"; }, false, false},
        {"schemaVersion 2", [](auto& m) { m["corbelwick"]["schemaVersion"] = 2; }, false, false},
        {"distribution unknown", [](auto& m) { m["corbelwick"]["distribution"] = "Paused"; }, false, false},
        {"distribution paused passes validate", [](auto& m) { m["corbelwick"]["distribution"] = "paused"; }, true,
         true},
        {"no product block", [](auto& m) { m.erase("corbelwick"); }, false, false},
        {"fifth platform",
         [](auto& m) { m["platforms"]["linux-aarch64"] = linux_entry(m); }, false, false},
        {"key missing with four members",
         [](auto& m) {
             m["platforms"]["linux-aarch64"] = linux_entry(m);
             m["platforms"].erase("linux-x86_64");
         },
         false, false},
        {"default port written", [](auto& m) { set_linux_url(m, "https://updates.example.invalid:443/releases/v1.4.0/a.AppImage"); },
         true, true},
        {"upper-case host", [](auto& m) { set_linux_url(m, "https://UPDATES.example.invalid/releases/v1.4.0/a.AppImage"); },
         true, true},
        {"http", [](auto& m) { set_linux_url(m, "http://updates.example.invalid/releases/v1.4.0/a.AppImage"); }, false,
         false},
        {"bare question mark", [](auto& m) { set_linux_url(m, linux_base() + "a.AppImage?"); }, false, false},
        {"bare number sign", [](auto& m) { set_linux_url(m, linux_base() + "a.AppImage#"); }, false, false},
        {"query", [](auto& m) { set_linux_url(m, linux_base() + "a.AppImage?x=1"); }, false, false},
        {"other version", [](auto& m) { set_linux_url(m, std::string(kOrigin) + "/releases/v1.4.1/a.AppImage"); }, false,
         false},
        {"dot segments escape", [](auto& m) { set_linux_url(m, linux_base() + "../v9/a.AppImage"); }, false, false},
        {"other origin", [](auto& m) { set_linux_url(m, "https://evil.invalid/releases/v1.4.0/a.AppImage"); }, false,
         false},
        {"userinfo", [](auto& m) { set_linux_url(m, "https://u:p@updates.example.invalid/releases/v1.4.0/a.AppImage"); },
         false, false},
        {"wrong suffix", [](auto& m) { set_linux_url(m, linux_base() + "a.zip"); }, false, false},
        {"darwin zip",
         [](auto& m) { m["platforms"]["darwin-x86_64"]["url"] = std::string(kOrigin) + "/releases/v1.4.0/a.zip"; },
         false, false},
        {"url not a string", [](auto& m) { linux_entry(m)["url"] = 1; }, false, false},
        {"empty signature", [](auto& m) { linux_entry(m)["signature"] = ""; }, false, false},
        {"signature 8192", [](auto& m) { linux_entry(m)["signature"] = signature(8192); }, true, true},
        {"signature 8193", [](auto& m) { linux_entry(m)["signature"] = signature(8193); }, false, false},
        {"signature line break", [](auto& m) { linux_entry(m)["signature"] = "AAAA\nAAAA"; }, false, false},
        {"extra members ignored", [](auto& m) { m["extra"] = {{"deep", 1}}; }, true, true},
        {"not an object", [](auto& m) { m = nlohmann::json::array(); }, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json manifest = valid_manifest();
        c.mutate(manifest);
        for (auto [channel, expected] : {std::pair{Channel::stable, c.valid_on_stable},
                                         std::pair{Channel::preview, c.valid_on_preview}}) {
            auto result = validate(manifest, channel, kOrigin);
            EXPECT_EQ(result.has_value(), expected) << channel_name(channel);
            if (!result) {
                EXPECT_EQ(result.error().message, "INVALID_UPDATE_MANIFEST");
            }
        }
    }
}

TEST(ManifestPolicy, ValidateReturnsTheParsedVersion) {
    auto version = validate(valid_manifest("1.4.0-rc.1"), Channel::preview, kOrigin);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->to_string(), "1.4.0-rc.1");
}

TEST(ManifestPolicy, ActiveReadsTheDistributionSwitch) {
    struct Case {
        nlohmann::json distribution;
        char const* error;  // nullptr: active
    };
    Case const cases[] = {
        {"active", nullptr},        {"paused", "DISTRIBUTION_PAUSED"},  {"withdrawn", "UPDATE_WITHDRAWN"},
        {"Paused", "INVALID_UPDATE_CONTROL"}, {1, "INVALID_UPDATE_CONTROL"}, {nullptr, "INVALID_UPDATE_CONTROL"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.distribution.dump());
        nlohmann::json manifest = valid_manifest();
        manifest["corbelwick"]["distribution"] = c.distribution;
        auto result = active(manifest);
        if (!c.error) {
            EXPECT_TRUE(result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.error);
        }
    }
    nlohmann::json without_block = valid_manifest();
    without_block.erase("corbelwick");
    EXPECT_EQ(active(without_block).error().message, "INVALID_UPDATE_CONTROL");
}

TEST(ManifestPolicy, IdentityCoversChannelVersionAndTheTargetEntryOnly) {
    nlohmann::json manifest = valid_manifest();
    std::string base = identity(manifest, Channel::stable, kUpdateTarget);
    EXPECT_EQ(base, R"(["stable","1.4.0","linux-x86_64",{"signature":")" + signature() +
                        R"(","url":"https://updates.example.invalid/releases/v1.4.0/CorbelWick_amd64.AppImage"}])");

    // Member order inside the entry does not matter: the text sorts keys.
    nlohmann::ordered_json reordered = {{"url", linux_entry(manifest)["url"]}, {"signature", signature()}};
    nlohmann::json reordered_manifest = manifest;
    reordered_manifest["platforms"]["linux-x86_64"] = nlohmann::json::parse(reordered.dump());
    EXPECT_EQ(identity(reordered_manifest, Channel::stable, kUpdateTarget), base);

    struct Case {
        char const* name;
        Mutation mutate;
        bool changes;
    };
    Case const cases[] = {
        {"member added to the target entry", [](auto& m) { linux_entry(m)["size"] = 10; }, true},
        {"other platform changed", [](auto& m) { m["platforms"]["windows-x86_64"]["signature"] = "B"; }, false},
        {"notes changed", [](auto& m) { m["notes"] = "other"; }, false},
        {"revision changed", [](auto& m) { m["corbelwick"]["revision"] = 9; }, false},
        {"version changed", [](auto& m) { m["version"] = "1.4.1"; }, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json changed = manifest;
        c.mutate(changed);
        EXPECT_EQ(identity(changed, Channel::stable, kUpdateTarget) != base, c.changes);
    }
    EXPECT_NE(identity(manifest, Channel::preview, kUpdateTarget), base);
    EXPECT_EQ(identity(nlohmann::json::object(), Channel::stable, kUpdateTarget),
              R"(["stable",null,"linux-x86_64",null])");
}

TEST(ManifestPolicy, RequireIdentityChecksInOrder) {
    nlohmann::json manifest = valid_manifest();
    std::string expected = identity(manifest, Channel::stable, kUpdateTarget);
    EXPECT_TRUE(require_identity(manifest, Channel::stable, kUpdateTarget, expected, kOrigin));
    EXPECT_EQ(require_identity(manifest, Channel::preview, kUpdateTarget, expected, kOrigin).error().message,
              "UPDATE_CANDIDATE_EXPIRED");

    nlohmann::json paused = manifest;
    paused["corbelwick"]["distribution"] = "paused";
    EXPECT_EQ(require_identity(paused, Channel::stable, kUpdateTarget, expected, kOrigin).error().message,
              "DISTRIBUTION_PAUSED");

    nlohmann::json prerelease = valid_manifest("1.4.0-rc.1");
    EXPECT_EQ(require_identity(prerelease, Channel::stable, kUpdateTarget,
                               identity(prerelease, Channel::preview, kUpdateTarget), kOrigin)
                  .error()
                  .message,
              "INVALID_UPDATE_MANIFEST");
}

}  // namespace
}  // namespace corbelwick::updater::policy
