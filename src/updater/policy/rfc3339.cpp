#include "updater/policy/rfc3339.hpp"

#include <cstddef>

namespace corbelwick::updater {

namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Reads exactly `count` decimal digits.
    bool digits(std::size_t count, int& out) {
        if (pos_ + count > text_.size()) return false;
        out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[pos_ + i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        pos_ += count;
        return true;
    }
    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool any_of(char a, char b) { return literal(a) || literal(b); }
    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skip_digits() {
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    std::size_t pos() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
    Cursor in(text);
    int year, month, day, hour, minute, second;
    if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') ||
        !in.digits(2, day))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    if (!in.any_of('T', 't')) return false;
    if (!in.digits(2, hour) || !in.literal(':') || !in.digits(2, minute) || !in.literal(':') ||
        !in.digits(2, second))
        return false;
    // 60 is a leap second.
    if (hour > 23 || minute > 59 || second > 60) return false;
    if (in.literal('.')) {
        std::size_t start = in.pos();
        in.skip_digits();
        if (in.pos() == start) return false;
    }
    if (in.any_of('Z', 'z')) return in.at_end();
    if (!in.any_of('+', '-')) return false;
    int offset_hour, offset_minute;
    if (!in.digits(2, offset_hour) || !in.literal(':') || !in.digits(2, offset_minute)) return false;
    if (offset_hour > 23 || offset_minute > 59) return false;
    return in.at_end();
}

}  // namespace corbelwick::updater
