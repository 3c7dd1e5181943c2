#include <gtest/gtest.h>

#include "remote_host/link/credentials.hpp"
#include "remote_host/link/remote_status.hpp"

namespace corbelwick::remote_host {
namespace {

TEST(Credentials, WrittenCompactInFieldOrder) {
    Credentials credentials{"dev-1", "user-\"1\"", "tok", "https://api.example.com/"};
    EXPECT_EQ(write_credentials(credentials),
              R"({"id":"dev-1","user_id":"user-\"1\"","token":"tok","api_base":"https://api.example.com/"})");
    auto read = read_credentials(write_credentials(credentials));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, credentials);
}

TEST(Credentials, ReaderAcceptsAnyOrderExtraKeysAndTheArrayForm) {
    Credentials expected{"a", "b", "c", "d"};
    for (auto text : {R"({"api_base":"d","token":"c","user_id":"b","id":"a"})",
                      R"({"id":"a","user_id":"b","token":"c","api_base":"d","extra":{"x":[1]}})",
                      R"(["a","b","c","d"])", " {\"id\":\"a\",\"user_id\":\"b\",\"token\":\"c\",\"api_base\":\"d\"} "}) {
        SCOPED_TRACE(text);
        auto read = read_credentials(text);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, expected);
    }
}

TEST(Credentials, ReaderRefusesEveryOtherShape) {
    for (auto text : {
             R"({"id":"a","user_id":"b","token":"c"})",                          // api_base missing
             R"({"id":"a","user_id":"b","token":1,"api_base":"d"})",             // token a number
             R"({"id":"a","id":"a","user_id":"b","token":"c","api_base":"d"})",  // id repeated
             R"({"id":null,"user_id":"b","token":"c","api_base":"d"})",
             R"(["a","b","c"])", R"(["a","b","c","d","e"])", R"(["a","b","c",4])", R"("abcd")", "",
             "\xEF\xBB\xBF[\"a\",\"b\",\"c\",\"d\"]", R"({"id":"a","user_id":"b","token":"c","api_base":"d"} x)"}) {
        SCOPED_TRACE(text);
        auto read = read_credentials(text);
        ASSERT_FALSE(read.has_value());
        EXPECT_NE(read.error().message.find("struct Credentials"), std::string::npos) << read.error().message;
    }
}

TEST(RemoteStatus, SerialisedWithNullsInFieldOrder) {
    EXPECT_EQ(write_remote_status(RemoteStatus{}), R"({"deviceId":null,"userId":null,"connected":false,"error":null})");
    RemoteStatus status{"dev", "user", true, "Device connection closed"};
    EXPECT_EQ(write_remote_status(status),
              R"({"deviceId":"dev","userId":"user","connected":true,"error":"Device connection closed"})");
}

}  // namespace
}  // namespace corbelwick::remote_host
