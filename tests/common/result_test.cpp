#include "common/result.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corbelwick
