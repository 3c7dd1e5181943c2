#pragma once
// A server's Retry-After: delay seconds or an HTTP-date.

#include <chrono>
#include <optional>
#include <string_view>

namespace corbelwick::updater::network {

// The wait a Retry-After value asks for: an unsigned decimal number of seconds (an
// optional "+", digits only, fitting 64 bits; saturated at the largest `seconds`), or the
// time from `now` until an HTTP-date (IMF-fixdate, or the obsolete RFC 850 and asctime
// forms), zero for a date not in the future. None for a value with anything but
// printable ASCII and tabs, or of any other form. White space around the value is ignored.
// Everything is counted in whole seconds, so no date of years 0000-9999 can overflow.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

// The three HTTP-date forms, as a point in time in whole seconds; none when it is not one.
// An RFC 850 two-digit year is the latest year with those digits that does not put the
// date more than 50 years after `now`.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace corbelwick::updater::network
