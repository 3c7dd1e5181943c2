#pragma once
// Standard reason phrases of HTTP status codes, from our own table: what a server
// writes after the code is never shown.

#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::platform::http {

// "Unauthorized" for 401; nullopt for a code without a registered phrase.
std::optional<std::string_view> reason_phrase(unsigned status);

// The three digits, a blank and the phrase: "401 Unauthorized", "299 <unknown status code>".
std::string status_text(unsigned status);

}  // namespace corbelwick::platform::http
