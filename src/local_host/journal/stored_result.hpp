#pragma once
// How the journal writes a call's stored result and reads it back for a repeat. Most
// results are kept as their compact JSON text. For actions whose result carries file
// bytes in base64 under "content" (ContentForm::bytes_apart), the text keeps every other
// member and an empty "content", and the bytes are kept apart as a blob; reading puts the
// same base64 back, so a repeat gets the identical result.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_host/host_error.hpp"
#include "local_host/journal/journal_rule.hpp"

namespace corbelwick::local_host {

struct StoredForm {
    std::string json;                    // compact canonical JSON
    std::optional<std::string> content;  // the bytes of "content", when kept apart
};

// A result whose "content" is not canonical base64 (so not produced by the action
// itself) is kept whole as JSON text, whatever the form asks.
StoredForm stored_form(nlohmann::json const& result, ContentForm form);

// The stored result again. "INVALID_JOURNAL" when the text is not JSON, or when bytes are
// kept apart for a text that is not an object.
HostResult<nlohmann::json> read_stored_result(std::string_view json, std::optional<std::string> const& content);

}  // namespace corbelwick::local_host
