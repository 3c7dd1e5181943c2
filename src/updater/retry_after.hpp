#pragma once
// A server's Retry-After: delay seconds or an HTTP-date.

#include <chrono>
#include <optional>
#include <string_view>

namespace corbelwick::updater::network {

// The wait a Retry-After value asks for: an unsigned decimal number of seconds (an
// optional "+", digits only, fitting 64 bits), or the time from `now` until an HTTP-date
// (IMF-fixdate, or the obsolete RFC 850 and asctime forms), zero for a date not in the
// future. None for a value with anything but printable ASCII and tabs, or of any other
// form. White space around the value is ignored.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

// The three HTTP-date forms, as a point in time; none when it is not one.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

}  // namespace corbelwick::updater::network
