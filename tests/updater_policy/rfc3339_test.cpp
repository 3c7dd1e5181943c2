#include "updater/policy/rfc3339.hpp"

#include <gtest/gtest.h>

namespace corbelwick::updater {
namespace {

TEST(Rfc3339, AcceptsDateTimesAndRefusesEverythingElse) {
    struct Case {
        char const* text;
        bool valid;
    };
    Case const cases[] = {
        {"2025-01-31T12:00:00Z", true},       {"2025-01-31t12:00:00z", true},
        {"2025-01-31T12:00:00.123Z", true},   {"2025-01-31T12:00:00+01:30", true},
        {"2024-02-29T00:00:00-08:00", true},  {"2016-12-31T23:59:60Z", true},
        {"2025-02-29T00:00:00Z", false},      {"2025-13-01T00:00:00Z", false},
        {"2025-01-32T00:00:00Z", false},      {"2025-01-31T24:00:00Z", false},
        {"2025-01-31T12:00:00", false},       {"2025-01-31 12:00:00Z", false},
        {"2025-01-31T12:00:00.Z", false},     {"2025-01-31T12:00:00+0130", false},
        {" 2025-01-31T12:00:00Z", false},     {"2025-01-31T12:00:00Z ", false},
        {"2025-01-31", false},                {"", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid);
    }
}

}  // namespace
}  // namespace corbelwick::updater
