// Links of the program's scheme that a later launch carries reach the running program's
// page as the deep-link event, one event per link, written as the URL parser writes it.

#include "desktop_session.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::kWait;
using test_support::wait_until;

TEST(DeepLinks, EveryLinkOfASecondLaunchReachesThePageOfTheRunningProgramInOrder) {
    DesktopSession session;
    auto program = session.launch();
    ASSERT_EQ(session.report("listening"), json(true)) << program->standard_error();

    // The desktop starts the program with the link; other arguments are no links.
    auto second = session.launch({"--flag", "CORBELWICK://Open/thread?x=1#part", "https://elsewhere.example/",
                                  "corbelwick://b"});
    EXPECT_EQ(second->wait_exit(kWait), 0) << second->standard_error();
    std::vector<json> const expected = {"corbelwick://Open/thread?x=1#part", "corbelwick://b"};
    EXPECT_TRUE(wait_until([&] { return session.reports("deep_link").size() >= expected.size(); }));
    // Nothing more comes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(session.reports("deep_link"), expected);
    EXPECT_TRUE(program->running());
}

// The page of a first launch loads after the program is set up, and may listen late.
TEST(DeepLinks, ALinkOfTheFirstLaunchWaitsForThePageToListen) {
    ChatPageOptions page;
    page.listen_after_ms = 3000;
    DesktopSession session(page);
    auto program = session.launch({"corbelwick://first?x=1"});
    ASSERT_EQ(session.report("listening"), json(true)) << program->standard_error();
    ASSERT_TRUE(wait_until([&] { return !session.reports("deep_link").empty(); })) << program->standard_error();
    // Nothing more comes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(session.reports("deep_link"), std::vector<json>{"corbelwick://first?x=1"});
}

// The deep-link facility reports the argument again as the URL parser writes it.
TEST(DeepLinks, ALinkThatTheParserRewritesArrivesOnce) {
    DesktopSession session;
    std::string const link = "corbelwick://open/a b/./x/../\xC3\xBC";
    auto program = session.launch({link});
    ASSERT_TRUE(wait_until([&] { return !session.reports("deep_link").empty(); })) << program->standard_error();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(session.reports("deep_link"), std::vector<json>{link});
}

}  // namespace
}  // namespace corbelwick::test
