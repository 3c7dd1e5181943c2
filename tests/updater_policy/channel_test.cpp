#include "updater/policy/channel.hpp"

#include <gtest/gtest.h>

namespace corbelwick::updater::policy {
namespace {

TEST(Channel, ReadsTheTwoNamesAndTheOneMemberObjectForm) {
    struct Case {
        char const* json;
        std::optional<Channel> expected;
    };
    Case const cases[] = {
        {R"("stable")", Channel::stable},   {R"("preview")", Channel::preview},
        {R"({"stable":null})", Channel::stable}, {R"({"preview":null})", Channel::preview},
        {R"("Stable")", std::nullopt},      {R"("beta")", std::nullopt},
        {R"({"stable":1})", std::nullopt},  {R"({"stable":null,"preview":null})", std::nullopt},
        {"0", std::nullopt},                {"null", std::nullopt},
        {R"(["stable"])", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto channel = channel_from_json(nlohmann::json::parse(c.json));
        ASSERT_EQ(channel.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*channel, *c.expected);
        }
    }
    auto refused = channel_from_json("beta");
    EXPECT_NE(refused.error().message.find("stable"), std::string::npos);
    EXPECT_NE(refused.error().message.find("preview"), std::string::npos);
}

TEST(Channel, EndpointJoinsOriginAndChannel) {
    EXPECT_EQ(endpoint(Channel::stable, "https://updates.example.invalid"),
              "https://updates.example.invalid/updates/stable.json");
    EXPECT_EQ(endpoint(Channel::preview, "https://updates.example.invalid"),
              "https://updates.example.invalid/updates/preview.json");
    EXPECT_EQ(channel_to_json(Channel::preview), nlohmann::json("preview"));
}

}  // namespace
}  // namespace corbelwick::updater::policy
