#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corbelwick {
namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
    struct Vector {
        std::string_view bytes, text;
    };
    Vector const vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string_view("\xfb\xff\xbf", 3), "+/+/"},
        {std::string_view("\0\0\0", 3), "AAAA"},
    };
    for (auto const& v : vectors) {
        SCOPED_TRACE(v.text);
        EXPECT_EQ(base64_encode(v.bytes), v.text);
        auto decoded = base64_decode(v.text);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(*decoded, v.bytes);
        EXPECT_EQ(base64_decoded_size(v.text), v.bytes.size());
    }
}

TEST(Base64, RefusesEveryNonCanonicalForm) {
    struct Bad {
        std::string_view text, error;
    };
    Bad const cases[] = {
        {"Zg", "base64 length is not a multiple of 4"},           // padding missing
        {"Zm8", "base64 length is not a multiple of 4"},
        {"Zg=", "base64 length is not a multiple of 4"},
        {"Zg===", "base64 length is not a multiple of 4"},
        {"Zh==", "non-zero trailing bits in base64 at offset 1"},  // 'h' leaves bits set
        {"Zm9=", "non-zero trailing bits in base64 at offset 2"},
        {"Zm 9v", "base64 length is not a multiple of 4"},
        {"Zm9v Zm9v", "base64 length is not a multiple of 4"},
        {"Zm\n9", "invalid base64 symbol at offset 2"},
        {"Zm9v\r\nZm9v", "base64 length is not a multiple of 4"},
        {" Zm9v   ", "invalid base64 symbol at offset 0"},
        {"-_-_", "invalid base64 symbol at offset 0"},             // URL-safe alphabet
        {"Zm9v-_8=", "invalid base64 symbol at offset 4"},
        {"Z===", "misplaced base64 padding at offset 1"},
        {"====", "misplaced base64 padding at offset 0"},
        {"Zg==Zm9v", "invalid base64 symbol at offset 2"},         // padding in the middle
        {"Zm=v", "misplaced base64 padding at offset 2"},
        {"Zm9v\x80\x80\x80\x80", "invalid base64 symbol at offset 4"},
        {std::string_view("Zm9\0", 4), "invalid base64 symbol at offset 3"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        auto decoded = base64_decode(c.text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message, c.error);
    }
}

TEST(Base64, EncodesEveryByteValueAsTheStandardSays) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // Python's base64.b64encode(bytes(range(256))).
    EXPECT_EQ(base64_encode(bytes),
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xN"
              "Tk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqb"
              "nJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp"
              "6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==");
}

TEST(Base64, RoundTripsEveryByteValueAndLargeChunks) {
    std::string bytes;
    for (int i = 0; i < 256 * 3 + 2; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 256));
    for (std::size_t n = 0; n < 9; ++n) {
        std::string part = bytes.substr(0, bytes.size() - n);
        auto decoded = base64_decode(base64_encode(part));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, part);
    }
    std::string chunk(512 * 1024, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 13);
    std::string text = base64_encode(chunk);
    EXPECT_EQ(text.size(), (chunk.size() + 2) / 3 * 4);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, chunk);
}

}  // namespace
}  // namespace corbelwick
