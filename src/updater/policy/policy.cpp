#include "updater/policy/policy.hpp"

#include "common/json.hpp"
#include "common/url/url.hpp"
#include "updater/policy/release_record.hpp"

#include <array>
#include <cstdint>

namespace corbelwick::updater::policy {

namespace {

constexpr std::uint64_t kMaxRevision = 9007199254740991ULL;  // 2^53 - 1
constexpr std::size_t kMaxReasonBytes = 8000;
constexpr std::size_t kMaxNotesBytes = 262144;
constexpr std::size_t kMaxSignatureBytes = 8192;

// Checked in this order; every package URL must end with its key's suffix.
constexpr std::array<std::string_view, 4> kPlatformKeys = {
    "darwin-aarch64", "darwin-x86_64", "windows-x86_64", "linux-x86_64"};

std::string_view required_suffix(std::string_view key) {
    if (key.starts_with("darwin-")) return ".app.tar.gz";
    if (key.starts_with("linux-")) return ".AppImage";
    return ".exe";
}

Error invalid_manifest() { return Error::coded(codes::INVALID_UPDATE_MANIFEST); }

nlohmann::json const& member(nlohmann::json const& object, std::string_view key) {
    static const nlohmann::json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

bool is_signature_text(std::string const& text) {
    if (text.empty() || text.size() > kMaxSignatureBytes) return false;
    for (unsigned char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

bool package_url_allowed(nlohmann::json const& url_value, std::string_view key, std::string const& prefix) {
    if (!url_value.is_string()) return false;
    auto url = Url::parse(url_value.get_ref<std::string const&>());
    if (!url) return false;
    if (!url->href().starts_with(prefix)) return false;
    if (url->scheme() != "https") return false;
    if (url->has_credentials()) return false;
    if (url->query().has_value() || url->fragment().has_value()) return false;
    return url->pathname().ends_with(required_suffix(key));
}

bool product_block_valid(nlohmann::json const& block) {
    if (!block.is_object()) return false;
    auto const& schema = member(block, "schemaVersion");
    if (!is_json_integer(schema) || json_to_u64(schema) != 1u) return false;
    auto const& distribution = member(block, "distribution");
    if (!distribution.is_string()) return false;
    auto const& name = distribution.get_ref<std::string const&>();
    if (name != "active" && name != "paused" && name != "withdrawn") return false;
    auto revision = json_to_u64(member(block, "revision"));
    if (!revision || *revision < 1 || *revision > kMaxRevision) return false;
    auto const& reason = member(block, "reason");
    return reason.is_string() && reason.get_ref<std::string const&>().size() <= kMaxReasonBytes;
}

}  // namespace

Result<Version> validate(nlohmann::json const& manifest, Channel channel, std::string_view origin) {
    auto record = read_release_record(manifest);
    if (!record) return invalid_manifest();
    if (!record->pub_date) return invalid_manifest();

    auto const& version_value = member(manifest, "version");
    if (!version_value.is_string()) return invalid_manifest();
    auto version = parse_version(version_value.get_ref<std::string const&>());
    if (!version) return invalid_manifest();
    if (version->has_build()) return invalid_manifest();
    if (version->is_prerelease() && channel != Channel::preview) return invalid_manifest();

    if (!product_block_valid(member(manifest, "corbelwick"))) return invalid_manifest();

    auto const& notes = member(manifest, "notes");
    if (!notes.is_string() || notes.get_ref<std::string const&>().size() > kMaxNotesBytes)
        return invalid_manifest();

    auto const& platforms = member(manifest, "platforms");
    if (!platforms.is_object() || platforms.size() != kPlatformKeys.size()) return invalid_manifest();

    std::string prefix(origin);
    prefix += "/releases/v" + version->to_string() + "/";
    for (auto key : kPlatformKeys) {
        auto it = platforms.find(key);
        if (it == platforms.end() || !it->is_object()) return invalid_manifest();
        if (!package_url_allowed(member(*it, "url"), key, prefix)) return invalid_manifest();
        auto const& signature = member(*it, "signature");
        if (!signature.is_string() || !is_signature_text(signature.get_ref<std::string const&>()))
            return invalid_manifest();
    }
    return std::move(version).value();
}

Result<void> active(nlohmann::json const& manifest) {
    auto const& distribution = member(member(manifest, "corbelwick"), "distribution");
    if (distribution.is_string()) {
        auto const& name = distribution.get_ref<std::string const&>();
        if (name == "active") return {};
        if (name == "paused") return Error::coded(codes::DISTRIBUTION_PAUSED);
        if (name == "withdrawn") return Error::coded(codes::UPDATE_WITHDRAWN);
    }
    return Error::coded(codes::INVALID_UPDATE_CONTROL);
}

std::string identity(nlohmann::json const& manifest, Channel channel, std::string_view target) {
    nlohmann::json parts = nlohmann::json::array();
    parts.push_back(std::string(channel_name(channel)));
    parts.push_back(member(manifest, "version"));
    parts.push_back(std::string(target));
    parts.push_back(member(member(manifest, "platforms"), target));
    return write_canonical_json(parts);
}

Result<void> require_identity(nlohmann::json const& manifest, Channel channel, std::string_view target,
                              std::string_view expected, std::string_view origin) {
    TRY(validate(manifest, channel, origin));
    TRY(active(manifest));
    if (identity(manifest, channel, target) != expected)
        return Error::coded(codes::UPDATE_CANDIDATE_EXPIRED);
    return {};
}

}  // namespace corbelwick::updater::policy
