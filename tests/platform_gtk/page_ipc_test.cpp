#include "platform/gtk/page_ipc.hpp"
#include "platform/gtk/page_keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corbelwick::platform::gtk {
namespace {

TEST(PageIpc, RuntimeHoldsTheKeyOnceAndOnlyInsideItsClosure) {
    auto script = page_ipc_runtime("Key123");
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
    auto first = script.find("'Key123'");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(script.find("Key123", first + 2), std::string::npos);
    EXPECT_NE(script.find("'" + std::string(kPageIpcGlobal) + "'"), std::string::npos);
}

struct MessageCase {
    std::string_view text;
    bool ok;
    std::string_view command;
};

constexpr MessageCase kMessages[] = {
    {R"({"key":"k","cmd":"desktop_info","args":{}})", true, "desktop_info"},
    {R"({"key":"k","cmd":"open_external_url","args":{"url":"https://x"}})", true, "open_external_url"},
    {R"({"key":"k","cmd":"c"})", true, "c"},
    {R"({"cmd":"desktop_info","args":{}})", false, ""},
    {R"({"key":1,"cmd":"desktop_info"})", false, ""},
    {R"({"key":"k","cmd":7})", false, ""},
    {R"(["key","cmd"])", false, ""},
    {R"({"key":"k","cmd":"c","args":)", false, ""},
    {"", false, ""},
};

TEST(PageIpc, MessagesAreReadStrictly) {
    for (auto const& c : kMessages) {
        SCOPED_TRACE(c.text);
        auto message = parse_page_message(c.text);
        ASSERT_EQ(bool(message), c.ok);
        if (c.ok) {
            EXPECT_EQ(message->key, "k");
            EXPECT_EQ(message->command, c.command);
        }
    }
}

TEST(PageIpc, ArgumentsNestedBeyondTheDepthCapAreRefused) {
    auto nested = [](int depth) {
        std::string args(depth, '[');
        args += std::string(depth, ']');
        return R"({"key":"k","cmd":"c","args":)" + args + "}";
    };
    // The message object itself is one level.
    EXPECT_TRUE(parse_page_message(nested(127)));
    EXPECT_FALSE(parse_page_message(nested(128)));
    EXPECT_FALSE(parse_page_message(nested(100000)));
}

TEST(PageIpc, AnswersAndEventsAreJson) {
    nlohmann::ordered_json value;
    value["b"] = 1;
    value["a"] = 2;
    EXPECT_EQ(page_answer(true, value), R"({"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(page_answer(false, "Command x not allowed by ACL"), R"({"ok":false,"value":"Command x not allowed by ACL"})");
    auto script = page_event_delivery(42, 7, "corbelwick:hub", nlohmann::ordered_json{{"kind", "close-requested"}});
    EXPECT_NE(script.find(".deliver(42, {\"event\":\"corbelwick:hub\",\"id\":7,\"payload\":{\"kind\":\"close-requested\"}})"),
              std::string::npos);
    // A payload cannot end the script early: it is one JSON value in an argument list.
    auto hostile = page_event_delivery(1, 1, "e", "\"); alert(1); (\"");
    EXPECT_NE(hostile.find(R"("payload":"\"); alert(1); (\"")"), std::string::npos);
}

TEST(PageKeys, TheCommittedPageAndTheNextOneAreAcceptedAndALeftPageIsNot) {
    PageKeys keys;
    auto first = keys.next();  // the first document's runtime holds this
    EXPECT_EQ(first.size(), 43u);
    keys.rotate();             // the first document committed
    EXPECT_TRUE(keys.accepts(first));
    auto second = keys.next();
    EXPECT_NE(second, first);
    EXPECT_TRUE(keys.accepts(second));
    keys.rotate();             // the second document committed: the first page is gone
    EXPECT_FALSE(keys.accepts(first));
    EXPECT_TRUE(keys.accepts(second));
    EXPECT_FALSE(keys.accepts(""));
    EXPECT_FALSE(keys.accepts(second.substr(1)));
}

}  // namespace
}  // namespace corbelwick::platform::gtk
