// Embedded frames navigate as they like, at any depth and however they are moved (their
// own link or script, their parent, a redirect): each one's new page loads in its frame,
// while the window's page neither reloads nor leaves its page and nothing reaches the
// browser. A frame that moves the top-level window gets the window's own rule. Under X11
// and under Wayland.

#include "desktop_session.hpp"
#include "page_driver.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::wait_until;

// A page that moves its frame once it has loaded ("@TO@": where to).
std::string moving_page(std::string const& to) {
    return "<!doctype html><body>moving<script>addEventListener('load', () => { location.href = '" + to +
           "'; });</script></body>";
}

constexpr char kFinalPage[] = "<!doctype html><body>final</body>";

struct FrameCase {
    char const* what;
    char const* frame;       // the markup in the window's page
    char const* final_path;  // where the frame ends (the service sees it asked for)
};

// Each case's pages are served by serve_cases(); "@OTHER@" is a third party's origin,
// "@ORIGIN@" the service's own (its pages outside /dashboard are refused to the window).
constexpr FrameCase kMainWindowCases[] = {
    {"a link clicked in a third-party frame", R"(<iframe src="@OTHER@/link/start"></iframe>)", "/link/final"},
    {"a third-party frame's own script", R"(<iframe src="@OTHER@/script/start"></iframe>)", "/script/final"},
    {"a frame of the service's origin inside a third-party frame", R"(<iframe src="@OTHER@/nested/outer"></iframe>)",
     "/nested/final"},
    {"a frame of the service's origin outside /dashboard moving itself", R"(<iframe src="@ORIGIN@/own/start"></iframe>)",
     "/own/final"},
    {"a frame that moves twice", R"(<iframe src="@OTHER@/twice/first"></iframe>)", "/twice/final"},
    {"a redirect inside a frame", R"(<iframe src="@OTHER@/redirect/start"></iframe>)", "/redirect/final"},
    {"a frame its parent moves",
     R"(<iframe src="@OTHER@/parent/start" onload="if (!this.dataset.moved) { this.dataset.moved = 1; )"
     R"(this.src = '@OTHER@/parent/final'; }"></iframe>)",
     "/parent/final"},
    {"a blob: frame", R"(<script>{ const f = document.createElement('iframe'); f.src = URL.createObjectURL()"
                      R"(new Blob(['<script>fetch("@ORIGIN@/blob/final")</' + 'script>'], {type: 'text/html'})); )"
                      R"(document.body.appendChild(f); }</script>)",
     "/blob/final"},
    {"a data: frame", R"(<iframe src="data:text/html,<script>fetch('@ORIGIN@/data/final', {mode: 'no-cors'})</script>">)"
                      R"(</iframe>)",
     "/data/final"},
};

void serve_cases(DesktopSession& session) {
    session.serve_page("/link/start",
                       "<!doctype html><body><a id='go' href='/link/final'>go</a><script>"
                       "addEventListener('load', () => document.getElementById('go').click());</script></body>");
    session.serve_page("/script/start", moving_page("/script/final"));
    session.serve_page("/nested/outer", "<!doctype html><body><iframe src='@ORIGIN@/nested/inner'></iframe></body>");
    session.serve_page("/nested/inner", moving_page("/nested/final"));
    session.serve_page("/own/start", moving_page("/own/final"));
    session.serve_page("/twice/first", moving_page("/twice/second"));
    session.serve_page("/twice/second", moving_page("/twice/final"));
    session.serve_page("/redirect/start", moving_page("/redirect/hop"));
    HttpReply hop;
    hop.status = 302;
    hop.content_type = "text/plain";
    hop.headers = {{"Location", "/redirect/final"}};
    session.service().reply("GET", "/redirect/hop", hop);
    session.serve_page("/parent/start", "<!doctype html><body>start</body>");
    for (auto const& c : kMainWindowCases)
        if (std::string(c.final_path) != "/blob/final" && std::string(c.final_path) != "/data/final")
            session.serve_page(c.final_path, kFinalPage);
}

std::string requests(DesktopSession& session) {
    std::string out = "\nrequests:";
    for (auto const& request : session.service().requests()) out += " " + request.method + " " + request.target;
    return out;
}

// The page's address, reported after `after` reports of it came: a report that left the
// page once everything before it had happened.
std::optional<json> location_after(DesktopSession& session, std::size_t after) {
    std::optional<json> where;
    wait_until([&] {
        auto all = session.reports("where");
        if (all.size() > after + 1) where = all.back();
        return where.has_value();
    }, kReportWait);
    return where;
}

class FrameNavigation : public ::testing::TestWithParam<bool> {
protected:
    ChatPageOptions page() const {
        ChatPageOptions options;
        options.wayland = GetParam();
        options.report_location_every_ms = 300;
        return options;
    }
};

TEST_P(FrameNavigation, EveryFramesNewPageLoadsInItsFrameAndTheWindowsPageStays) {
    auto options = page();
    for (auto const& c : kMainWindowCases) options.extra_body += c.frame;
    DesktopSession session(options);
    serve_cases(session);
    auto program = session.launch();
    ASSERT_TRUE(session.report("loaded")) << program->standard_error();

    auto all_loaded = [&] {
        return std::all_of(std::begin(kMainWindowCases), std::end(kMainWindowCases),
                           [&](FrameCase const& c) { return session.requested(c.final_path); });
    };
    EXPECT_TRUE(wait_until(all_loaded, kReportWait)) << program->standard_error() << requests(session);
    for (auto const& c : kMainWindowCases) EXPECT_TRUE(session.requested(c.final_path)) << c.what;
    // Whatever the frames set going has happened by the time the page reports again.
    auto where = location_after(session, session.reports("where").size());
    ASSERT_TRUE(where) << program->standard_error();
    auto chat = session.web_origin() + "/dashboard/chat";
    for (auto const& reported : session.reports("where")) EXPECT_EQ(reported, chat);
    EXPECT_EQ(session.reports("loaded").size(), 1u) << requests(session);
    EXPECT_EQ(session.times_requested("/dashboard/chat"), 1u) << requests(session);
    EXPECT_EQ(session.browser_urls(), std::vector<std::string>{});
    EXPECT_TRUE(program->running());
}

TEST_P(FrameNavigation, AFrameThatMovesTheTopLevelWindowGetsTheWindowsRule) {
    auto options = page();
    // A frame of the page's own origin may move the top-level window without a click.
    options.extra_body = R"(<iframe src="@ORIGIN@/mover/frame"></iframe>)";
    DesktopSession session(options);
    session.serve_page("/mover/frame",
                       "<!doctype html><body><script>addEventListener('load', () => { "
                       "top.location = '@OTHER@/mover/elsewhere'; });</script></body>");
    session.serve_page("/mover/elsewhere", kFinalPage);
    auto program = session.launch();
    ASSERT_TRUE(session.report("loaded")) << program->standard_error();

    // Another origin's page: the browser gets it, the window stays.
    ASSERT_TRUE(wait_until([&] { return !session.browser_urls().empty(); }, kReportWait))
        << program->standard_error() << requests(session);
    EXPECT_EQ(session.browser_urls(), std::vector<std::string>{session.other_origin() + "/mover/elsewhere"});
    auto where = location_after(session, session.reports("where").size());
    ASSERT_TRUE(where) << program->standard_error();
    EXPECT_EQ(*where, session.web_origin() + "/dashboard/chat");
    EXPECT_EQ(session.reports("loaded").size(), 1u) << requests(session);
    EXPECT_FALSE(session.requested("/mover/elsewhere")) << requests(session);
}

// A page without frames can only be moving itself: it is refused before anything of its
// own stops, so a request it has in flight still gets its answer.
TEST_P(FrameNavigation, APageWithoutFramesThatTriesToLeaveKeepsItsRequestsInFlight) {
    DesktopSession session(page());
    auto hold = std::make_shared<ReplyHold>();
    HttpReply slow;
    slow.content_type = "text/plain";
    slow.body = "answered";
    slow.hold = hold;
    session.service().reply("GET", "/slow", slow);
    PageDriver driver(session, "fetch('/slow').then(r => r.text()).then(t => report('slow', t), "
                               "e => report('slow', 'failed: ' + e));"
                               "setTimeout(() => { location.href = '" + session.other_origin() + "/away'; }, 0);");
    auto program = session.launch();
    ASSERT_TRUE(wait_until([&] { return !session.browser_urls().empty(); }, kReportWait))
        << program->standard_error() << requests(session);
    EXPECT_EQ(session.browser_urls(), std::vector<std::string>{session.other_origin() + "/away"});
    ASSERT_TRUE(wait_until([&] { return session.requested("/slow"); }));
    hold->release();
    EXPECT_EQ(session.report("slow"), json("answered")) << requests(session);
    EXPECT_FALSE(session.requested("/away"));
}

// The file preview's page holds frames the page made itself, of blob: and data: URLs.
TEST_P(FrameNavigation, BlobAndDataFramesLoadInThePreviewWindowWhichStaysOnItsPage) {
    auto options = page();
    DesktopSession session(options);
    session.serve_page(
        "/dashboard/preview-window",
        "<!doctype html><body>preview<script>"
        "const report = (name, value) => fetch('/report', {method: 'POST', body: JSON.stringify({name, value})});"
        "report('preview loaded', location.pathname);"
        "setInterval(() => report('preview where', location.pathname), 300);"
        "const blob = URL.createObjectURL(new Blob(['<script>fetch(\"@ORIGIN@/preview/blob\")</' + 'script>'],"
        " {type: 'text/html'}));"
        "for (const src of [blob, \"data:text/html,<script>fetch('@ORIGIN@/preview/data', {mode: 'no-cors'})</\" + "
        "\"script>\"]) { const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); }"
        "</script></body>");
    PageDriver driver(session);
    auto program = session.launch();
    json file = {{"id", "f1"},           {"accountId", "acct"},        {"name", "notes.txt"},
                 {"description", "d"}, {"mimeType", "text/plain"}, {"base64", "aGk="}};
    ASSERT_EQ(driver.call("open_file_preview", {{"file", file}}), (json{{"ok", nullptr}})) << program->standard_error();

    auto both_loaded = [&] { return session.requested("/preview/blob") && session.requested("/preview/data"); };
    EXPECT_TRUE(wait_until(both_loaded, kReportWait)) << program->standard_error() << requests(session);
    EXPECT_TRUE(session.requested("/preview/blob"));
    EXPECT_TRUE(session.requested("/preview/data"));
    auto seen = session.reports("preview where").size();
    ASSERT_TRUE(wait_until([&] { return session.reports("preview where").size() > seen + 1; }, kReportWait));
    for (auto const& reported : session.reports("preview where")) EXPECT_EQ(reported, "/dashboard/preview-window");
    EXPECT_EQ(session.reports("preview loaded").size(), 1u) << requests(session);
    EXPECT_EQ(session.browser_urls(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, FrameNavigation, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Wayland" : "X11"; });

}  // namespace
}  // namespace corbelwick::test
