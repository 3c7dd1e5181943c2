#include <gtest/gtest.h>

#include "common/url/url.hpp"

namespace corbelwick {
namespace {

TEST(UrlApi, ErrorTexts) {
    EXPECT_EQ(url_error::relative_url_without_base, "relative URL without a base");
}

}  // namespace
}  // namespace corbelwick
