#include "common/result.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace corbelwick {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return Error("not a digit");
    return c - '0';
}

Result<int> sum_of_digits(std::string_view text) {
    int sum = 0;
    for (char c : text) sum += TRY(parse_digit(c));
    return sum;
}

Result<void> check_even(int n) {
    if (n % 2) return Error("odd");
    return {};
}

Result<std::string> describe_even(int n) {
    TRY(check_even(n));
    return std::string("even");
}

TEST(Result, TryReturnsTheFirstErrorAndUnwrapsValues) {
    EXPECT_EQ(sum_of_digits("123").value(), 6);
    auto bad = sum_of_digits("1x3");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "not a digit");
}

TEST(Result, VoidResultsPropagateThroughTry) {
    EXPECT_EQ(describe_even(4).value(), "even");
    EXPECT_EQ(describe_even(3).error().message, "odd");
}

TEST(Result, HoldsMoveOnlyValues) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
    ASSERT_TRUE(r);
    auto owned = std::move(r).value();
    EXPECT_EQ(*owned, 7);
}

struct Coded {
    std::string code;
    std::string text;
};

Coded coded(Error const& e) { return {"BAD_DIGIT", e.message}; }

Result<int, Coded> first_digit_coded(std::string_view text) {
    return TRY(parse_digit(text.at(0)).map_error(coded));
}

Result<void, Coded> even_coded(int n) {
    TRY(check_even(n).map_error(coded));
    return {};
}

TEST(Result, MapErrorTakesTheErrorIntoAnotherTypeAndKeepsValues) {
    EXPECT_EQ(first_digit_coded("7").value(), 7);
    auto bad = first_digit_coded("x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "BAD_DIGIT");
    EXPECT_EQ(bad.error().text, "not a digit");
    EXPECT_TRUE(even_coded(2));
    EXPECT_EQ(even_coded(1).error().text, "odd");
}

TEST(Result, OsErrorsKeepTheirNumberInTextAndCode) {
    auto error = Error::from_os(ENOENT);
    EXPECT_EQ(error.message, os_error_text(ENOENT));
    EXPECT_EQ(error.message, std::string(std::strerror(ENOENT)) + " (os error 2)");
    EXPECT_TRUE(error.is_os_error(ENOENT));
}

}  // namespace
}  // namespace corbelwick
