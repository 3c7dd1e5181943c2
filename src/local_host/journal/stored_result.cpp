#include "local_host/journal/stored_result.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {
constexpr char kContent[] = "content";
}  // namespace

std::optional<ContentApart> content_apart(nlohmann::json const& result, ContentForm form) {
    if (form != ContentForm::bytes_apart || !result.is_object())
        return std::nullopt;
    auto const found = result.find(kContent);
    if (found == result.end() || !found->is_string())
        return std::nullopt;
    // The decoder takes only canonical base64, so encoding the bytes again gives back
    // exactly this text.
    auto bytes = base64_decode(found->get_ref<std::string const&>());
    if (!bytes)
        return std::nullopt;
    // Every member but the content, copied: they are a few short values.
    auto rest = nlohmann::json::object();
    for (auto const& [key, value] : result.items())
        rest[key] = key == kContent ? nlohmann::json("") : value;
    return ContentApart{write_canonical_json(rest), std::move(bytes).value()};
}

HostResult<Answer> read_stored_result(std::string json, std::optional<std::string> const& content) {
    auto parsed = parse_strict_json(json);
    if (!parsed)
        return HostError(codes::INVALID_JOURNAL, parsed.error().message);
    // The journal stores only the canonical text the call answered with, which reads
    // back to the same value: that text is the answer again.
    if (!content)
        return Answer{std::move(parsed).value(), std::move(json)};
    if (!parsed->is_object())
        return HostError(codes::INVALID_JOURNAL, texts::kStoredContentWithoutObject);
    (*parsed)[kContent] = base64_encode(*content);
    auto text = write_canonical_json(*parsed);
    return Answer{std::move(parsed).value(), std::move(text)};
}

}  // namespace corbelwick::local_host
