#include "common/json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace corbelwick {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string nested(int depth, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

struct BadJson {
    std::string text;
    std::string error;
};

TEST(JsonReader, RefusesMalformedTextWithTheOffset) {
    BadJson const cases[] = {
        {"", "unexpected end of input at offset 0"},
        {"   ", "unexpected end of input at offset 3"},
        {"\xEF\xBB\xBF{}", "byte-order mark at offset 0"},
        {"{\"a\":1,\"a\":2}", "duplicate key \"a\" at offset 7"},
        {"{\"x\":{\"b\":1,\"b\":1}}", "duplicate key \"b\" at offset 12"},
        {"{} x", "trailing characters at offset 3"},
        {"[1]]", "trailing characters at offset 3"},
        {"1 2", "trailing characters at offset 2"},
        {"01", "trailing characters at offset 1"},
        {"[1,]", "unexpected character at offset 3"},
        {"{\"a\":1,}", "expected string key at offset 7"},
        {"{'a':1}", "expected string key at offset 1"},
        {"{\"a\" 1}", "expected ':' at offset 5"},
        {"[1 2]", "expected ',' or ']' at offset 3"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at offset 7"},
        {"[", "unexpected end of input at offset 1"},
        {"\"abc", "unexpected end of input at offset 4"},
        {"tru", "invalid literal at offset 0"},
        {"nul1", "invalid literal at offset 0"},
        {"-", "invalid number at offset 0"},
        {"1.", "invalid number at offset 2"},
        {"1e+", "invalid number at offset 3"},
        {".5", "unexpected character at offset 0"},
        {"+1", "unexpected character at offset 0"},
        {"NaN", "unexpected character at offset 0"},
        {"1e400", "number out of range at offset 0"},
        {"-1e400", "number out of range at offset 0"},
        {"\"a\tb\"", "control character in string at offset 2"},
        {"\"\\x\"", "invalid escape at offset 1"},
        {"\"\\u12G4\"", "invalid unicode escape at offset 5"},
        {"\"\\ud800\"", "lone surrogate in unicode escape at offset 1"},
        {"\"\\udc00\"", "lone surrogate in unicode escape at offset 1"},
        {"\"\\ud800\\u0041\"", "lone surrogate in unicode escape at offset 1"},
        {"\"\xC3\"", "invalid UTF-8 at offset 1"},
        {"\"\xC0\xAF\"", "invalid UTF-8 at offset 1"},            // overlong
        {"\"\xED\xA0\x80\"", "invalid UTF-8 at offset 1"},        // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 at offset 1"},    // above U+10FFFF
        {"\"ok\xFF\"", "invalid UTF-8 at offset 3"},
        {"[\xE2\x82\xAC]", "unexpected character at offset 1"},
        {std::string("\"a\0b\"", 5), "control character in string at offset 2"},
        {std::string("{}\0", 3), "trailing characters at offset 2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_strict_json(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.error);
        auto ordered = parse_strict_json_ordered(c.text);
        ASSERT_FALSE(ordered);
        EXPECT_EQ(ordered.error().message, c.error);
    }
}

TEST(JsonReader, NestingIsCappedAt128Levels) {
    EXPECT_TRUE(parse_strict_json(nested(128)));
    EXPECT_TRUE(parse_strict_json(nested(127, "{\"a\":1}")));
    auto too_deep = parse_strict_json(nested(129));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "nesting deeper than 128 at offset 128");
    auto objects = parse_json_capped(nested(128, "{}"));
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error().message, "nesting deeper than 128 at offset 128");
    // Far deeper input fails the same way without exhausting the stack.
    EXPECT_FALSE(parse_strict_json(nested(1'000'000)));
    EXPECT_FALSE(parse_strict_json(std::string(1'000'000, '{')));
}

TEST(JsonReader, KeepsTheNumberKindTheTextWrote) {
    struct NumberCase {
        std::string_view text;
        json::value_t type;
        std::string_view canonical;
    };
    NumberCase const cases[] = {
        {"0", json::value_t::number_unsigned, "0"},
        {"-0", json::value_t::number_integer, "0"},
        {"42", json::value_t::number_unsigned, "42"},
        {"-42", json::value_t::number_integer, "-42"},
        {"18446744073709551615", json::value_t::number_unsigned, "18446744073709551615"},
        {"-9223372036854775808", json::value_t::number_integer, "-9223372036854775808"},
        {"18446744073709551616", json::value_t::number_float, "1.8446744073709552e19"},
        {"-9223372036854775809", json::value_t::number_float, "-9.223372036854776e18"},
        {"1.0", json::value_t::number_float, "1.0"},
        {"1e2", json::value_t::number_float, "100.0"},
        {"1E2", json::value_t::number_float, "100.0"},
        {"-0.0", json::value_t::number_float, "-0.0"},
        {"0.1", json::value_t::number_float, "0.1"},
        {"1.5e-7", json::value_t::number_float, "1.5e-7"},
        {"0.00001", json::value_t::number_float, "0.00001"},
        {"1e16", json::value_t::number_float, "1e16"},
        {"1e15", json::value_t::number_float, "1000000000000000.0"},
        {"123.456e5", json::value_t::number_float, "12345600.0"},
        {"1.7976931348623157e308", json::value_t::number_float, "1.7976931348623157e308"},
        {"5e-324", json::value_t::number_float, "5e-324"},
        {"1e-400", json::value_t::number_float, "0.0"},
        {"-1e-400", json::value_t::number_float, "-0.0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_strict_json(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->type(), c.type);
        EXPECT_EQ(write_canonical_json(*parsed), c.canonical);
        EXPECT_EQ(is_json_integer(*parsed), c.type != json::value_t::number_float);
    }
}

TEST(JsonReader, IntegerAccessorsRespectRangeAndKind) {
    auto value = [](std::string_view text) { return parse_strict_json(text).value(); };
    EXPECT_EQ(json_to_u64(value("7")), 7u);
    EXPECT_EQ(json_to_u64(value("18446744073709551615")), UINT64_MAX);
    EXPECT_EQ(json_to_u64(value("-1")), std::nullopt);
    EXPECT_EQ(json_to_u64(value("7.0")), std::nullopt);
    EXPECT_EQ(json_to_u64(value("\"7\"")), std::nullopt);
    EXPECT_EQ(json_to_i64(value("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(json_to_i64(value("9223372036854775807")), INT64_MAX);
    EXPECT_EQ(json_to_i64(value("9223372036854775808")), std::nullopt);
    EXPECT_EQ(json_to_i64(value("1e2")), std::nullopt);
}

TEST(JsonReader, ReadsStringsAndEscapes) {
    auto parsed = parse_strict_json(
        R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "\u0000", "caf)" "\xC3\xA9" R"("])");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ((*parsed)[0], "\"\\/\b\f\n\r\t");
    EXPECT_EQ((*parsed)[1], "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ((*parsed)[2].get<std::string>(), std::string(1, '\0'));
    EXPECT_EQ((*parsed)[3], "caf\xC3\xA9");
}

TEST(JsonReader, CappedReaderLetsTheLastDuplicateWin) {
    auto parsed = parse_json_capped(R"({"a":1,"b":2,"a":{"c":3}})");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(write_canonical_json(*parsed), R"({"a":{"c":3},"b":2})");
    auto ordered = parse_json_ordered(R"({"z":1,"a":2,"z":3})", {.allow_duplicate_keys = true});
    ASSERT_TRUE(ordered);
    EXPECT_EQ(write_compact_json(*ordered), R"({"z":3,"a":2})");
}

TEST(JsonReader, OrderedReaderKeepsMemberOrderAndFindsLateDuplicates) {
    auto parsed = parse_strict_json_ordered(R"({"b":1,"a":[true,false,null],"c":"x"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(write_compact_json(*parsed), R"({"b":1,"a":[true,false,null],"c":"x"})");
    EXPECT_EQ(write_canonical_json(*parsed), R"({"a":[true,false,null],"b":1,"c":"x"})");

    // Past the few members searched linearly, an index finds repeats.
    std::string many = "{";
    for (int i = 0; i < 1000; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    EXPECT_TRUE(parse_strict_json_ordered(many + "\"end\":0}"));
    auto repeated = parse_strict_json_ordered(many + "\"k500\":0}");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message.rfind("duplicate key \"k500\" at offset ", 0), 0u);
    auto last_wins = parse_json_ordered(many + "\"k3\":-1}", {.allow_duplicate_keys = true});
    ASSERT_TRUE(last_wins);
    EXPECT_EQ((*last_wins)["k3"], -1);
    EXPECT_EQ(last_wins->size(), 1000u);
}

TEST(JsonReader, AcceptsWhitespaceAroundTokens) {
    auto parsed = parse_strict_json(" \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\n");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(write_canonical_json(*parsed), R"({"a":[1,2],"b":{}})");
}

TEST(JsonReader, LargeInputReadsInOnePass) {
    std::string big = "[";
    for (int i = 0; i < 20'000; ++i) big += "{\"k\":\"" + std::string(20, 'x') + "\",\"n\":1.5},";
    big += "null]";
    auto parsed = parse_strict_json(big);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), 20'001u);
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
    EXPECT_EQ(write_json_string(all_controls),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
              "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019"
              "\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
    EXPECT_EQ(write_json_string("a\"b\\c/d\x7f"), "\"a\\\"b\\\\c/d\x7f\"");
    EXPECT_EQ(write_json_string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
    EXPECT_EQ(write_json_string("\xE2\x80\xA8"), "\"\xE2\x80\xA8\"");  // U+2028 as it is
}

// The writer looks at eight bytes at a time: every escape at every offset of a word, in
// strings of every length around it, against the library's own writer (which escapes the
// same characters the same way where the text is valid UTF-8).
TEST(JsonWriter, EscapesAtEveryOffsetMatchTheLibrarysWriter) {
    std::string_view const special[] = {"\"", "\\", "\n", std::string_view("\0", 1), "\x1f", "\x7f",
                                        "\xC3\xA9", "\xF0\x9F\x98\x80", " ", "~"};
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 40; ++length) {
        for (int trial = 0; trial < 50; ++trial) {
            std::string text;
            while (text.size() < length) {
                if (random() % 6 == 0)
                    text += special[random() % std::size(special)];
                else
                    text.push_back(static_cast<char>('0' + random() % 75));
            }
            SCOPED_TRACE(testing::PrintToString(text));
            EXPECT_EQ(write_json_string(text), json(text).dump());
        }
    }
}

TEST(JsonWriter, ReplacesInvalidUtf8WithReplacementCharacters) {
    struct Repair {
        std::string_view in;
        std::string_view out;
    };
    Repair const cases[] = {
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},              // truncated sequence: one U+FFFD
        {"\xE2\x82" "A", "\"\xEF\xBF\xBD" "A\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate: per byte
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(write_json_string(c.in), c.out);
        // The appending writer says that it repaired, and writes the same.
        std::string appended = "[";
        EXPECT_FALSE(append_json_string(appended, c.in));
        EXPECT_EQ(appended, "[" + std::string(c.out));
    }
    json value = {{"k\xFF", "v\xFE"}};
    EXPECT_EQ(write_canonical_json(value), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
    EXPECT_EQ(write_pretty_json(value), "{\n  \"k\xEF\xBF\xBD\": \"v\xEF\xBF\xBD\"\n}");
}

// A text written repaired stands for more than one value; a fingerprint must know.
TEST(JsonWriter, AppendingTellsWhetherEveryTextWasUtf8) {
    struct Case {
        char const* name;
        json value;
        bool faithful;
    };
    Case const cases[] = {
        {"plain", {{"a", {1, 2.5, nullptr, true}}, {"b", "caf\xC3\xA9 \xF0\x9F\x98\x80 \"\\\n"}}, true},
        {"value", {{"a", {1, "x\xFF"}}}, false},
        {"key deep down", {{"a", {{"b", {{"c\xC3", 1}}}}}}, false},
        {"encoded surrogate", json::array({"\xED\xA0\x80"}), false},
        {"lone string", "\xE2\x82", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "x";
        EXPECT_EQ(append_canonical_json(out, c.value), c.faithful);
        EXPECT_EQ(out, "x" + write_canonical_json(c.value));
    }
    std::string out;
    EXPECT_TRUE(append_json_string(out, "caf\xC3\xA9"));
    EXPECT_EQ(out, "\"caf\xC3\xA9\"");
}

TEST(JsonWriter, CanonicalFormSortsKeysByBytesAtEveryDepth) {
    auto a = parse_strict_json(R"({"b":{"z":1,"y":[{"d":1,"c":2}]},"a":null,"B":true,"\u00e9":0,"_":0})");
    auto b = parse_strict_json_ordered(R"( { "\u00e9" : 0, "_":0, "B" : true, "a" : null,
                                          "b" : { "y" : [ { "c" : 2 , "d" : 1 } ] , "z" : 1 } } )");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    std::string const expected = "{\"B\":true,\"_\":0,\"a\":null,\"b\":{\"y\":[{\"c\":2,\"d\":1}],\"z\":1},\"\xC3\xA9\":0}";
    EXPECT_EQ(write_canonical_json(*a), expected);
    EXPECT_EQ(write_canonical_json(*b), expected);
}

TEST(JsonWriter, FingerprintArrayMatchesTheDocumentedForm) {
    auto payload = parse_strict_json(R"({"path":"a/b.txt","n":1e2,"x":1.0,"list":[3,"\u0007"]})");
    ASSERT_TRUE(payload);
    json fingerprint = json::array({"owner-1", "thread \"t\"", "file.write", *payload});
    EXPECT_EQ(write_canonical_json(fingerprint),
              R"(["owner-1","thread \"t\"","file.write",{"list":[3,"\u0007"],"n":100.0,"path":"a/b.txt","x":1.0}])");
}

TEST(JsonWriter, CompactKeepsRecordOrderAndPrettyIndentsByTwo) {
    ordered_json record;
    record["schemaVersion"] = 1;
    record["channel"] = "stable";
    record["empty"] = ordered_json::object();
    record["list"] = ordered_json::array({1, ordered_json::array(), "x"});
    record["nothing"] = nullptr;
    EXPECT_EQ(write_compact_json(record),
              R"({"schemaVersion":1,"channel":"stable","empty":{},"list":[1,[],"x"],"nothing":null})");
    EXPECT_EQ(write_pretty_json(record),
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"channel\": \"stable\",\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    [],\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"nothing\": null\n"
              "}");
    EXPECT_EQ(write_pretty_json(json::array()), "[]");
    EXPECT_EQ(write_pretty_json(json("s")), "\"s\"");
}

TEST(JsonWriter, NonFiniteFloatsBecomeNull) {
    json value = json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.5});
    EXPECT_EQ(write_canonical_json(value), "[null,null,0.5]");
}

TEST(JsonWriter, WrittenFloatsReadBackToTheSameValue) {
    double const values[] = {0.1, 1.0 / 3, 2.5e-300, 6.02214076e23, 123456789012345678.0,
                             -4.9e-324, 1e21, 0.000123, 9007199254740993.0};
    for (double v : values) {
        SCOPED_TRACE(v);
        std::string text = write_canonical_json(json(v));
        auto back = parse_strict_json(text);
        ASSERT_TRUE(back) << text;
        EXPECT_TRUE(back->is_number_float()) << text;
        EXPECT_EQ(back->get<double>(), v) << text;
    }
}

TEST(JsonWriter, RoundTripsThroughTheStrictReader) {
    std::string const texts[] = {
        R"({"a":[1,-2,3.5,"s",true,false,null,{}],"b":{"c":[]}})",
        R"("\u0001\"\\")",
        R"([18446744073709551615,-9223372036854775808])",
    };
    for (auto const& text : texts) {
        SCOPED_TRACE(text);
        auto parsed = parse_strict_json(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(write_canonical_json(*parsed), text);
    }
}

}  // namespace
}  // namespace corbelwick
