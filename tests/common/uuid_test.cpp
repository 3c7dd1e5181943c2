#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corbelwick {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesEveryStandardTextForm) {
    std::string_view const forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "67E5504410B1426F9247BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "{67E55044-10b1-426F-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
    };
    for (auto form : forms) {
        SCOPED_TRACE(form);
        auto parsed = parse_uuid(form);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(format_uuid(*parsed), kCanonical);
    }
    EXPECT_EQ(format_uuid(parse_uuid("00000000-0000-0000-0000-000000000000").value()),
              "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RefusesEverythingElse) {
    std::string_view const bad[] = {
        "",
        "67e55044-10b1-426f-9247-bb680e5fe0c",        // one digit short
        "67e55044-10b1-426f-9247-bb680e5fe0c88",      // one digit long
        "67e5504410b1-426f-9247-bb680e5fe0c8-",       // hyphens misplaced
        "67e55044_10b1_426f_9247_bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe0cg",
        " 67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
        "{67e5504410b1426f9247bb680e5fe0c8}",         // braces only around the hyphenated form
        "{67e55044-10b1-426f-9247-bb680e5fe0c8",
        "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
        "uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "urn:uid:{67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e55044-10b1-426f-9247+bb680e5fe0c8",
        "+7e55044-10b1-426f-9247-bb680e5fe0c8",
        "0x7e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (auto text : bad) {
        SCOPED_TRACE(text);
        auto parsed = parse_uuid(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, "invalid UUID");
        EXPECT_FALSE(is_uuid(text));
    }
}

TEST(Uuid, NewVersion4IdsAreLowerCaseHyphenatedAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');                                   // version
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);  // variant
        for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
        auto parsed = parse_uuid(id);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(format_uuid(*parsed), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace corbelwick
