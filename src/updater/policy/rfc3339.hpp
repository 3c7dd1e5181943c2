#pragma once
// RFC 3339 date-time texts ("2025-01-31T12:00:00Z", "2025-01-31t12:00:00.5+01:30").

#include <string_view>

namespace corbelwick::updater {

// True for a complete RFC 3339 date-time: a real calendar date, a time with an optional
// fraction, and "Z" or a numeric offset. "T"/"Z" may be lower case; nothing may surround it.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace corbelwick::updater
