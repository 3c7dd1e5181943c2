// Every parser of this folder meets mangled input: it must answer with a value or an
// error, never crash or read out of bounds (the sanitizer build checks the latter), and
// whatever it accepts must survive a write and a re-read unchanged.

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/semver.hpp"
#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace corbelwick {
namespace {

// Seeded, so a failure reproduces.
class Mangler {
public:
    explicit Mangler(std::uint32_t seed) : rng_(seed) {}

    std::string operator()(std::string text) {
        int edits = 1 + static_cast<int>(rng_() % 4);
        for (int i = 0; i < edits; ++i) {
            std::size_t at = text.empty() ? 0 : rng_() % (text.size() + 1);
            switch (rng_() % 4) {
            case 0: text.insert(at, 1, pick()); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            case 2: if (at < text.size()) text[at] = pick(); break;
            case 3: text = text.substr(0, at); break;
            }
        }
        return text;
    }

private:
    char pick() {
        static constexpr char kInteresting[] = "{}[]\",:\\u0123456789eE.+-tfnl \t\n\x80\xBF\xC3\xED\xF0\xFF=/Aa";
        if (rng_() % 4 == 0) return static_cast<char>(rng_() % 256);
        return kInteresting[rng_() % (sizeof kInteresting - 1)];
    }
    std::mt19937 rng_;
};

TEST(MalformedInput, JsonReadersAnswerAndWhatTheyAcceptRoundTrips) {
    std::string const seeds[] = {
        R"({"a":[1,2.5,-3e-2,"x\u00e9\ud83d\ude00",true,false,null],"b":{"c":{}}})",
        R"([[[[[[]]]]],{"k":"\\\"\/\b\f\n\r\t"}])",
        R"("\u0000\u001f caf)" "\xC3\xA9" R"(")",
        "18446744073709551615",
    };
    Mangler mangle(20261217);
    int accepted = 0;
    for (int round = 0; round < 5'000; ++round) {
        std::string text = mangle(seeds[round % std::size(seeds)]);
        auto strict = parse_strict_json(text);
        auto ordered = parse_strict_json_ordered(text);
        auto capped = parse_json_capped(text);
        ASSERT_EQ(strict.has_value(), ordered.has_value()) << testing::PrintToString(text);
        if (!strict) {
            EXPECT_NE(strict.error().message.find(" at offset "), std::string::npos);
            continue;
        }
        ASSERT_TRUE(capped);
        ++accepted;
        std::string canonical = write_canonical_json(*strict);
        EXPECT_EQ(write_canonical_json(*ordered), canonical);
        auto again = parse_strict_json(canonical);
        ASSERT_TRUE(again) << canonical;
        EXPECT_EQ(write_canonical_json(*again), canonical);
        auto pretty = parse_strict_json(write_pretty_json(*ordered));
        ASSERT_TRUE(pretty);
        EXPECT_EQ(write_canonical_json(*pretty), canonical);
    }
    EXPECT_GT(accepted, 50);  // the mangling also leaves valid documents
}

TEST(MalformedInput, Base64DecoderAcceptsExactlyWhatTheEncoderWrites) {
    Mangler mangle(4648);
    for (int round = 0; round < 20'000; ++round) {
        std::string text = mangle("Zm9vYmFyAAEC/+8=");
        auto decoded = base64_decode(text);
        if (decoded) {
            EXPECT_EQ(base64_encode(*decoded), text);
        }
    }
}

TEST(MalformedInput, UuidAndVersionParsersAnswer) {
    Mangler mangle(4122);
    for (int round = 0; round < 5'000; ++round) {
        std::string id = mangle("{67E55044-10b1-426f-9247-bb680e5fe0c8}");
        if (auto parsed = parse_uuid(id)) {
            EXPECT_EQ(parse_uuid(format_uuid(*parsed)).value(), *parsed);
        }
        std::string version = mangle("10.20.30-rc.1.x-y+build.007");
        if (auto parsed = parse_version(version)) {
            EXPECT_EQ(parsed->to_string(), version);
        }
    }
}

}  // namespace
}  // namespace corbelwick
