#include "updater/policy/release_record.hpp"

#include "common/semver.hpp"
#include "common/url/url.hpp"
#include "updater/policy/rfc3339.hpp"

namespace corbelwick::updater {

namespace {

Result<std::optional<std::string>> optional_string(nlohmann::json const& document, char const* key) {
    auto it = document.find(key);
    if (it == document.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Error(std::string("invalid type for `") + key + "`");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<ReleaseRecord> read_release_record(nlohmann::json const& document) {
    if (!document.is_object()) return Error("release record must be an object");
    ReleaseRecord record;

    auto version = document.find("version");
    if (version == document.end() || !version->is_string()) return Error("missing field `version`");
    record.version = version->get<std::string>();
    std::string_view version_text = record.version;
    if (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
    if (!parse_version(version_text)) return Error("invalid version");

    record.notes = TRY(optional_string(document, "notes"));
    record.pub_date = TRY(optional_string(document, "pub_date"));
    if (record.pub_date && !is_rfc3339_date_time(*record.pub_date)) return Error("invalid pub_date");

    auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object()) return Error("missing field `platforms`");
    for (auto const& [key, entry] : platforms->items()) {
        if (!entry.is_object()) return Error("invalid platform entry `" + key + "`");
        auto url = entry.find("url");
        auto signature = entry.find("signature");
        if (url == entry.end() || !url->is_string()) return Error("missing url for `" + key + "`");
        if (signature == entry.end() || !signature->is_string())
            return Error("missing signature for `" + key + "`");
        if (!Url::parse(url->get_ref<std::string const&>())) return Error("invalid url for `" + key + "`");
        record.platforms[key] = {url->get<std::string>(), signature->get<std::string>()};
    }
    return record;
}

}  // namespace corbelwick::updater
