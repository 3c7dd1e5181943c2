// Embedded frames are the page's own business: a frame of another origin, or of the web
// origin outside the dashboard, loads in place, the window's page stays, nothing goes to
// the browser, and the bridge refuses the frame's calls.

#include "desktop_session.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::wait_until;

constexpr char kAclRefusal[] = "Command desktop_info not allowed by ACL";

std::string requests(DesktopSession& session) {
    std::string out = "\nrequests:";
    for (auto const& request : session.service().requests())
        out += " " + request.method + " " + request.path + (request.body.empty() ? "" : " " + request.body);
    return out;
}

ChatPageOptions page_with_frames() {
    ChatPageOptions page;
    page.leave_for_other_origin = true;
    // The page writes "@OTHER@" as the other origin.
    page.extra_body = R"(<iframe width="200" height="60" src="@OTHER@/framed/cross"></iframe>)"
                      R"(<iframe width="200" height="60" src="/outside/frame"></iframe>)";
    return page;
}

TEST(Frames, FramesOfAnyOriginLoadInPlaceWhileThePageStays) {
    DesktopSession session(page_with_frames());
    auto program = session.launch();
    ASSERT_TRUE(session.report("loaded")) << program->standard_error();

    auto refused = json{{"ok", false}, {"value", kAclRefusal}};
    for (auto const& frame : {session.other_origin() + "/framed/cross", session.web_origin() + "/outside/frame"}) {
        SCOPED_TRACE(frame);
        auto answer = session.report("framed " + frame);
        ASSERT_TRUE(answer) << program->standard_error() << requests(session);
        ASSERT_TRUE(answer->is_string()) << answer->dump();
        EXPECT_EQ(json::parse(answer->get<std::string>()), refused);
    }
    bool requested = false;
    for (auto const& request : session.service().requests()) requested |= request.path == "/framed/cross";
    EXPECT_TRUE(requested);

    // The page's own try to leave for the other origin goes to the browser, and it alone.
    auto elsewhere = session.other_origin() + "/elsewhere";
    ASSERT_TRUE(session.report("stayed"));
    ASSERT_TRUE(wait_until([&] { return !session.browser_urls().empty(); }));
    EXPECT_EQ(session.browser_urls(), std::vector<std::string>{elsewhere});
    EXPECT_EQ(session.reports("loaded"), std::vector<json>{session.web_origin() + "/dashboard/chat"});
    EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace corbelwick::test
