// Runs every case of the web-platform-tests URL parsing data against Url::parse.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/url/url.hpp"

namespace corbelwick {
namespace {

std::string field(nlohmann::json const& test, char const* name) {
    return test.at(name).get<std::string>();
}

// The first difference between the parse result and the expectations, or "" if none.
std::string check_case(nlohmann::json const& test) {
    std::string const input = field(test, "input");
    std::optional<Url> base;
    if (test.contains("base") && !test.at("base").is_null()) {
        auto parsed_base = Url::parse(field(test, "base"));
        if (!parsed_base)
            return "base failed to parse: " + parsed_base.error().message;
        base = std::move(*parsed_base);
    }
    auto url = Url::parse(input, base ? &*base : nullptr);
    bool const expect_failure = test.value("failure", false);
    if (expect_failure)
        return url ? "parsed as " + url->href() + " but should fail" : "";
    if (!url)
        return "failed with \"" + url.error().message + "\"";

    std::ostringstream diff;
    auto compare = [&](char const* name, std::string const& actual) {
        if (!test.contains(name))
            return;
        std::string expected = field(test, name);
        if (expected != actual)
            diff << name << ": expected \"" << expected << "\" got \"" << actual << "\"; ";
    };
    compare("href", url->href());
    compare("origin", url->origin().serialize());
    compare("protocol", url->protocol());
    compare("username", url->username());
    compare("password", url->password());
    compare("host", url->host());
    compare("hostname", url->hostname());
    compare("port", url->port() ? std::to_string(*url->port()) : "");
    compare("pathname", url->pathname());
    compare("search", url->search());
    compare("hash", url->hash());
    // The serialisation must parse back to itself.
    auto again = Url::parse(url->href());
    if (!again || again->href() != url->href())
        diff << "href does not parse back to itself; ";
    return diff.str();
}

TEST(UrlTestData, EveryCasePasses) {
    std::string const path = std::string(CORBELWICK_SOURCE_DIR) + "/tests/common_url/data/urltestdata.json";
    std::ifstream file(path);
    ASSERT_TRUE(file) << "cannot open " << path;
    auto const cases = nlohmann::json::parse(file);
    ASSERT_TRUE(cases.is_array());

    int passed = 0, failed = 0;
    for (auto const& test : cases) {
        if (!test.is_object())
            continue;  // comments
        std::string const input = field(test, "input");
        std::string problem = check_case(test);
        if (problem.empty()) {
            ++passed;
            continue;
        }
        ++failed;
        ADD_FAILURE() << "input \"" << input << "\" base "
                      << (test.contains("base") ? test.at("base").dump() : "null") << ": " << problem;
    }
    std::cout << "urltestdata: " << passed << " passed, " << failed << " failed" << std::endl;
    EXPECT_EQ(failed, 0);
    EXPECT_GT(passed, 800);
}

}  // namespace
}  // namespace corbelwick
