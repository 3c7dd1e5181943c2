#include "updater/network/retry_after.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace corbelwick::updater::network {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text piece by piece; every reader answers false and stops at a mismatch.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool literal(std::string_view expected) {
        if (!text_.starts_with(expected)) return false;
        text_.remove_prefix(expected.size());
        return true;
    }
    bool one_of(auto const& names, int& index) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        return false;
    }
    // Exactly `count` digits.
    bool digits(std::size_t count, int& value) {
        if (text_.size() < count) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        text_.remove_prefix(count);
        return true;
    }
    bool time_of_day(int& hour, int& minute, int& second) {
        return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") && digits(2, second);
    }
    bool done() const { return text_.empty(); }

private:
    std::string_view text_;
};

// Seconds, not the system clock's nanoseconds: a four-digit year reaches far beyond
// what 64-bit nanoseconds hold (1677-2262).
std::optional<sys_seconds> make_time(int year, int month, int day, int hour, int minute, int second) {
    year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return sys_seconds(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second);
}

// An impossible day (29 February of a common year) counts as the days after it, so that
// dates can be compared before their year is settled.
sys_seconds lenient_time(int year, unsigned month, unsigned day, seconds time_of_day) {
    return sys_seconds(sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day))) +
           time_of_day;
}

// The year ending in `two_digits` for a date read relative to `now`: the latest one that
// does not put the date more than 50 calendar years ahead of now.
int rfc850_year(int two_digits, unsigned month, unsigned day, seconds time_of_day, system_clock::time_point now) {
    auto today = floor<days>(now);
    year_month_day date(today);
    int current = static_cast<int>(date.year());
    auto limit = lenient_time(current + 50, static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                              floor<seconds>(now) - today);
    int year = current - current % 100 + two_digits + 100;
    while (lenient_time(year, month, day, time_of_day) > limit) year -= 100;
    return year;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> imf_fixdate(std::string_view text) {
    Scanner s(text);
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!(s.one_of(kDays, weekday) && s.literal(", ") && s.digits(2, day) && s.literal(" ") && s.one_of(kMonths, month) &&
          s.literal(" ") && s.digits(4, year) && s.literal(" ") && s.time_of_day(hour, minute, second) &&
          s.literal(" GMT") && s.done()))
        return std::nullopt;
    return make_time(year, month + 1, day, hour, minute, second);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<sys_seconds> rfc850_date(std::string_view text, system_clock::time_point now) {
    Scanner s(text);
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!(s.one_of(kLongDays, weekday) && s.literal(", ") && s.digits(2, day) && s.literal("-") &&
          s.one_of(kMonths, month) && s.literal("-") && s.digits(2, year) && s.literal(" ") &&
          s.time_of_day(hour, minute, second) && s.literal(" GMT") && s.done()))
        return std::nullopt;
    if (day < 1 || day > 31) return std::nullopt;
    year = rfc850_year(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day),
                       hours(hour) + minutes(minute) + seconds(second), now);
    return make_time(year, month + 1, day, hour, minute, second);
}

// "Sun Nov  6 08:49:37 1994" (the day padded with a blank)
std::optional<sys_seconds> asctime_date(std::string_view text) {
    Scanner s(text);
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!(s.one_of(kDays, weekday) && s.literal(" ") && s.one_of(kMonths, month) && s.literal(" ")))
        return std::nullopt;
    if (!(s.literal(" ") ? s.digits(1, day) : s.digits(2, day))) return std::nullopt;
    if (!(s.literal(" ") && s.time_of_day(hour, minute, second) && s.literal(" ") && s.digits(4, year) && s.done()))
        return std::nullopt;
    return make_time(year, month + 1, day, hour, minute, second);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<sys_seconds> parse_http_date(std::string_view text, system_clock::time_point now) {
    if (auto t = imf_fixdate(text)) return t;
    if (auto t = rfc850_date(text, now)) return t;
    return asctime_date(text);
}

std::optional<seconds> parse_retry_after(std::string_view value, system_clock::time_point now) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return std::nullopt;
    }
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);

    std::string_view number = value.starts_with('+') ? value.substr(1) : value;
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t count = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
        if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
        constexpr auto kMaxSeconds = static_cast<std::uint64_t>(seconds::max().count());
        return seconds(static_cast<seconds::rep>(std::min(count, kMaxSeconds)));
    }
    auto date = parse_http_date(value, now);
    if (!date) return std::nullopt;
    // Both sides in seconds: `now` lies within the nanosecond clock's range, the date
    // within years 0000-9999, so the difference cannot overflow.
    auto from = floor<seconds>(now);
    if (*date <= from) return seconds(0);
    return *date - from;
}

}  // namespace corbelwick::updater::network
