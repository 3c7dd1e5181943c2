#pragma once
// The error of an HTTP exchange: a chain of causes, outermost first, whose texts name
// the kind of failure ("builder error", "error sending request for url (...)",
// "client error (Connect)", "dns error: ...", "error following redirect for url (...)",
// "error decoding response body", ...), plus the client's own judgement whether the
// failure was its time-out. The user sees the outermost text; failure classifiers walk
// the whole chain.

#include <string>

#include "common/error_chain.hpp"

namespace corbelwick::platform::http {

struct HttpError {
    ErrorChain chain;
    // The client's total time-out ended the exchange.
    bool timeout = false;

    // The outermost text, as shown to the user.
    std::string const& text() const { return chain.display(); }
};

// The outermost texts, each followed by " for url (URL)" when the URL is known.
namespace http_error_text {
inline constexpr char const* kBuilder = "builder error";
inline constexpr char const* kSend = "error sending request";
inline constexpr char const* kBody = "request or response body error";
inline constexpr char const* kDecode = "error decoding response body";
inline constexpr char const* kRedirect = "error following redirect";
inline constexpr char const* kConnect = "client error (Connect)";
inline constexpr char const* kTimedOut = "operation timed out";
}  // namespace http_error_text

// "<kind> for url (<url>)", or the kind alone for an empty URL.
inline std::string with_url(char const* kind, std::string const& url) {
    if (url.empty()) return kind;
    return std::string(kind) + " for url (" + url + ")";
}

}  // namespace corbelwick::platform::http
