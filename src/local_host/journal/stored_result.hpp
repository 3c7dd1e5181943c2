#pragma once
// How the journal writes a call's stored result and reads it back for a repeat. Most
// results are kept as their compact JSON text, the very text the call answered with. For
// actions whose result carries file bytes in base64 under "content"
// (ContentForm::bytes_apart), the text keeps every other member and an empty "content",
// and the bytes are kept apart as a blob; reading puts the same base64 back, so a repeat
// gets the identical result.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "local_host/host_error.hpp"
#include "local_host/invocation.hpp"
#include "local_host/journal/journal_rule.hpp"

namespace corbelwick::local_host {

struct ContentApart {
    std::string json;   // compact canonical JSON of the result with an empty "content"
    std::string bytes;  // the bytes of "content"
};

// The result's content kept apart, as `form` asks; nullopt when the result is kept whole
// as its JSON text. A result whose "content" is not canonical base64 (so not produced by
// the action itself) is kept whole, whatever the form asks.
std::optional<ContentApart> content_apart(nlohmann::json const& result, ContentForm form);

// The stored result again, with its text: `json` itself when nothing was kept apart,
// else the whole result written again. "INVALID_JOURNAL" when the text is not JSON, or
// when bytes are kept apart for a text that is not an object.
HostResult<Answer> read_stored_result(std::string json, std::optional<std::string> const& content);

}  // namespace corbelwick::local_host
