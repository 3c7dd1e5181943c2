#include "local_host/journal/stored_result.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {
constexpr char kContent[] = "content";
}  // namespace

StoredForm stored_form(nlohmann::json const& result, ContentForm form) {
    if (form == ContentForm::bytes_apart && result.is_object()) {
        auto const found = result.find(kContent);
        if (found != result.end() && found->is_string()) {
            // The decoder takes only canonical base64, so encoding the bytes again gives
            // back exactly this text.
            if (auto bytes = base64_decode(found->get_ref<std::string const&>())) {
                // Every member but the content, copied: they are a few short values.
                auto rest = nlohmann::json::object();
                for (auto const& [key, value] : result.items())
                    rest[key] = key == kContent ? nlohmann::json("") : value;
                return {write_canonical_json(rest), std::move(bytes).value()};
            }
        }
    }
    return {write_canonical_json(result), std::nullopt};
}

HostResult<nlohmann::json> read_stored_result(std::string_view json, std::optional<std::string> const& content) {
    auto parsed = parse_strict_json(json);
    if (!parsed)
        return HostError(codes::INVALID_JOURNAL, parsed.error().message);
    if (!content)
        return std::move(parsed).value();
    if (!parsed->is_object())
        return HostError(codes::INVALID_JOURNAL, texts::kStoredContentWithoutObject);
    (*parsed)[kContent] = base64_encode(*content);
    return std::move(parsed).value();
}

}  // namespace corbelwick::local_host
