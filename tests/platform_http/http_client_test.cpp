#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/environment.hpp"
#include "platform/http/compiled_roots.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/status_reason.hpp"
#include "support/test_ca.hpp"
#include "support/test_service.hpp"
#include "support/wait.hpp"

namespace corbelwick::platform::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A port on the loopback interface where nothing listens (bound, then released).
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

test::HttpReply answer(unsigned status, std::string body, std::string content_type = "application/json",
                       std::vector<std::pair<std::string, std::string>> headers = {},
                       std::chrono::milliseconds delay = 0ms) {
    test::HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    reply.headers = std::move(headers);
    reply.delay = delay;
    return reply;
}

class HttpClientTest : public ::testing::Test {
protected:
    ClientConfig config(std::map<std::string, std::string, std::less<>> environment = {}) {
        ClientConfig config;
        // Exchanges that should succeed get the shared generous wait; time-outs are set
        // short by the tests that want one.
        config.timeout = test_support::kWait;
        config.trust_roots_pem = service_.ca_pem();
        config.environment = fixed_environment(std::move(environment));
        return config;
    }
    HttpClient client(ClientConfig const& config) {
        auto built = HttpClient::build(config);
        EXPECT_TRUE(built.has_value());
        return *built;
    }
    Result<Response, HttpError> send(Request const& request) { return client(config()).send(request); }
    std::string url(std::string_view path) const { return service_.base_url() + std::string(path); }

    test::TestService service_;
};

std::vector<std::string> texts(HttpError const& error) {
    std::vector<std::string> out;
    for (auto const& link : error.chain.links) out.push_back(link.text);
    return out;
}

bool mentions(HttpError const& error, std::string_view needle) {
    for (auto const& link : error.chain.links)
        if (link.text.find(needle) != std::string::npos) return true;
    return false;
}

TEST_F(HttpClientTest, PostsCanonicalJsonWithBearerAndReadsTheAnswer) {
    service_.reply("POST", "/v1/echo", answer(201, R"({"ok":true})", "application/json", {{"Retry-After", "7"}}));
    auto request = Request::post_json(url("/v1/echo"), json{{"ticket", "t"}, {"name", "n"}, {"workspaceBase", "/w"}});
    request.bearer("token-1");
    auto response = send(request);
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(response->status, 201u);
    EXPECT_TRUE(response->success());
    EXPECT_EQ(response->header("retry-after"), "7");
    EXPECT_EQ(response->header("RETRY-AFTER"), "7");
    auto body = response->json();
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, json({{"ok", true}}));

    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"name":"n","ticket":"t","workspaceBase":"/w"})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer token-1");
    EXPECT_EQ(requests[0].header("accept"), "*/*");
    EXPECT_EQ(requests[0].header("expect"), "");
}

TEST_F(HttpClientTest, NonSuccessStatusesAreAnswersNotErrors) {
    service_.reply("GET", "/gone", answer(410, "bye", "text/plain"));
    auto response = send(Request{"GET", url("/gone"), {}, {}});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 410u);
    EXPECT_FALSE(response->success());
    EXPECT_EQ(response->body, "bye");
    auto body = response->json();
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().text(), "error decoding response body");
    EXPECT_EQ(body.error().chain.links.size(), 2u);

    // Nesting deeper than the reader's cap is refused like any other unreadable body.
    service_.reply("GET", "/deep", answer(200, std::string(200, '[') + std::string(200, ']')));
    auto deep = send(Request{"GET", url("/deep"), {}, {}});
    ASSERT_TRUE(deep.has_value());
    ASSERT_FALSE(deep->json().has_value());
    EXPECT_EQ(deep->json().error().text(), "error decoding response body");
}

TEST(StatusText, ComesFromOurOwnTable) {
    struct Case { unsigned status; std::string_view text; };
    constexpr Case kCases[] = {
        {200, "200 OK"}, {201, "201 Created"}, {401, "401 Unauthorized"}, {403, "403 Forbidden"},
        {418, "418 I'm a teapot"}, {503, "503 Service Unavailable"}, {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"}, {420, "420 <unknown status code>"},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(status_text(c.status), c.text);
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsAnIoErrorOfThatKind) {
    auto target = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    auto response = send(Request{"GET", target, {}, {}});
    ASSERT_FALSE(response.has_value());
    auto const& error = response.error();
    EXPECT_EQ(error.text(), "error sending request for url (" + target + ")");
    EXPECT_FALSE(error.timeout);
    ASSERT_EQ(error.chain.links.size(), 3u);
    EXPECT_EQ(error.chain.links[1].text, "client error (Connect)");
    EXPECT_EQ(error.chain.links[2].io_kind, IoErrorKind::connection_refused);
    EXPECT_EQ(error.chain.links[2].text, "Connection refused (os error 111)");
}

TEST_F(HttpClientTest, RefusesWhatIsNotHttpsBeforeSending) {
    struct Case { std::string url; std::string text; std::string cause; };
    Case const cases[] = {
        {"http://127.0.0.1:" + std::to_string(service_.port()) + "/x",
         "builder error for url (http://127.0.0.1:" + std::to_string(service_.port()) + "/x)", "URL scheme is not allowed"},
        {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)", "URL scheme is not allowed"},
        {"", "builder error", "relative URL without a base"},
        {"https://[::1/", "builder error for url (https://[::1/)", "invalid IPv6 address"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto response = send(Request{"GET", c.url, {}, {}});
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().text(), c.text);
        ASSERT_EQ(response.error().chain.links.size(), 2u);
        EXPECT_EQ(response.error().chain.links[1].text, c.cause);
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(HttpClientTest, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
    std::string const tokens[] = {"a\r\nX-Injected: 1", std::string("a\0b", 3), "tab\there", "del\x7f", "nl\n"};
    for (auto const& token : tokens) {
        SCOPED_TRACE(token);
        auto request = Request::post_json(url("/v1/echo"), json::object());
        request.bearer(token);
        auto response = send(request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().text(), "builder error");
    }
    auto bad_name = send(Request{"GET", url("/x"), {{"Bad Name", "v"}}, {}});
    ASSERT_FALSE(bad_name.has_value());
    EXPECT_EQ(bad_name.error().text(), "builder error");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(HttpClientTest, ProductionTrustRefusesTheTestCaEvenWhenTheSystemTrustWouldAcceptIt) {
    // Point OpenSSL's default trust at the test CA: a client that fell back to the
    // system's roots would now accept the service.
    char pattern[] = "/tmp/cw-http-roots-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    std::filesystem::path dir(pattern);
    { std::ofstream(dir / "ca.pem") << service_.ca_pem(); }
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", dir.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", (dir / "ca.pem").c_str(), 1);

    service_.reply("GET", "/x", answer(200, "{}"));
    ClientConfig production = config();
    production.trust_roots_pem.reset();
    auto response = client(production).send(Request{"GET", url("/x"), {}, {}});
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    ::unsetenv("CURL_CA_BUNDLE");
    std::filesystem::remove_all(dir);

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text(), "error sending request for url (" + url("/x") + ")");
    EXPECT_TRUE(mentions(response.error(), "certificate")) << ::testing::PrintToString(texts(response.error()));
    EXPECT_GT(compiled_in_root_count(), 50u);

    // The same request with the test CA configured goes through.
    EXPECT_TRUE(send(Request{"GET", url("/x"), {}, {}}).has_value());
}

TEST(HttpClientTrust, AnotherCaOrAnotherHostNameIsACertificateError) {
    test::TestCa other;
    test::TestService service;
    test::TestService wrong_host({.wrong_host_certificate = true});
    struct Case { std::string name; std::string roots; std::string base; };
    Case const cases[] = {
        {"other CA", other.ca_pem(), service.base_url()},
        {"wrong host", wrong_host.ca_pem(), wrong_host.base_url()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfig config;
        config.trust_roots_pem = c.roots;
        config.environment = fixed_environment({});
        auto response = HttpClient::build(config)->send(Request{"GET", c.base + "/x", {}, {}});
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(mentions(response.error(), "certificate")) << ::testing::PrintToString(texts(response.error()));
    }
}

TEST_F(HttpClientTest, FollowsHttpsRedirectsTheWayBrowsersDo) {
    service_.reply("POST", "/moved", answer(302, "", "text/plain", {{"Location", "/landing?x=1"}}));
    service_.reply("POST", "/kept", answer(307, "", "text/plain", {{"Location", "/landing"}}));
    service_.reply("GET", "/landing", answer(200, R"({"via":"get"})"));
    service_.reply("POST", "/landing", answer(200, R"({"via":"post"})"));

    auto moved = send(Request::post_json(url("/moved"), json{{"a", 1}}));
    ASSERT_TRUE(moved.has_value()) << moved.error().text();
    EXPECT_EQ(moved->body, R"({"via":"get"})");
    EXPECT_EQ(moved->url, url("/landing?x=1"));

    auto kept = send(Request::post_json(url("/kept"), json{{"a", 1}}));
    ASSERT_TRUE(kept.has_value()) << kept.error().text();
    EXPECT_EQ(kept->body, R"({"via":"post"})");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("content-type"), "");
    EXPECT_EQ(requests[3].body, R"({"a":1})");
}

TEST_F(HttpClientTest, TheBearerTokenStaysWithItsOrigin) {
    // "localhost" is another origin on the same service (its certificate names both).
    auto other_origin = "https://localhost:" + std::to_string(service_.port()) + "/landing";
    service_.reply("GET", "/same", answer(302, "", "text/plain", {{"Location", url("/landing")}}));
    service_.reply("GET", "/cross", answer(302, "", "text/plain", {{"Location", other_origin}}));
    service_.reply("GET", "/landing", answer(200, "{}"));
    for (auto path : {"/same", "/cross"}) {
        Request request{"GET", url(path), {}, {}};
        request.bearer("secret");
        ASSERT_TRUE(send(request).has_value());
    }
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header("authorization"), "Bearer secret");
    EXPECT_EQ(requests[3].header("host").rfind("localhost", 0), 0u);
    EXPECT_EQ(requests[3].header("authorization"), "");
}

TEST_F(HttpClientTest, RedirectFailures) {
    auto plain = "http://127.0.0.1:" + std::to_string(service_.port()) + "/landing";
    service_.reply("GET", "/to-http", answer(301, "", "text/plain", {{"Location", plain}}));
    service_.reply("GET", "/loop", answer(302, "", "text/plain", {{"Location", "/loop"}}));

    auto to_http = send(Request{"GET", url("/to-http"), {}, {}});
    ASSERT_FALSE(to_http.has_value());
    EXPECT_EQ(to_http.error().text(), "error following redirect for url (" + plain + ")");
    EXPECT_EQ(service_.requests().size(), 1u);

    auto loop = send(Request{"GET", url("/loop"), {}, {}});
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error().text(), "error following redirect for url (" + url("/loop") + ")");
    EXPECT_EQ(loop.error().chain.links.back().text, "too many redirects");
    EXPECT_EQ(service_.requests().size(), 1u + 11u);  // the first request and ten redirects
}

TEST_F(HttpClientTest, TotalTimeOutIsTheClientsOwnJudgement) {
    service_.reply("GET", "/slow", answer(200, "{}", "application/json", {}, 3s));
    auto config = this->config();
    config.timeout = 200ms;
    auto response = client(config).send(Request{"GET", url("/slow"), {}, {}});
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().timeout);
    EXPECT_EQ(response.error().text(), "error sending request for url (" + url("/slow") + ")");
    EXPECT_EQ(response.error().chain.links.back().text, "operation timed out");
    EXPECT_EQ(response.error().chain.links.back().io_kind, IoErrorKind::timed_out);
}

TEST_F(HttpClientTest, HugeBodiesAreRefused) {
    service_.reply("GET", "/huge", answer(200, std::string(64 * 1024, 'x'), "text/plain"));
    service_.reply("GET", "/fits", answer(200, std::string(1024, 'x'), "text/plain"));
    auto config = this->config();
    config.max_response_bytes = 1024;
    auto huge = client(config).send(Request{"GET", url("/huge"), {}, {}});
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().text(), "request or response body error for url (" + url("/huge") + ")");
    EXPECT_EQ(huge.error().chain.links.back().text, "response body is larger than 1024 bytes");
    auto fits = client(config).send(Request{"GET", url("/fits"), {}, {}});
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(fits->body.size(), 1024u);
}

TEST_F(HttpClientTest, DroppedConnectionIsASendError) {
    test::HttpReply drop;
    drop.drop = true;
    service_.reply("GET", "/drop", drop);
    auto response = send(Request{"GET", url("/drop"), {}, {}});
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text(), "error sending request for url (" + url("/drop") + ")");
    EXPECT_FALSE(response.error().timeout);
}

TEST_F(HttpClientTest, ProxyVariablesOfTheInjectedEnvironment) {
    service_.reply("GET", "/x", answer(200, "{}"));
    auto proxy = "http://127.0.0.1:" + std::to_string(closed_port());
    // Through a proxy that is not there: the connection to the proxy is refused.
    for (auto name : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
        SCOPED_TRACE(name);
        auto response = client(config({{name, proxy}})).send(Request{"GET", url("/x"), {}, {}});
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().chain.links.back().io_kind, IoErrorKind::connection_refused);
    }
    // no_proxy exempts the host; an http_proxy never applies to https.
    EXPECT_TRUE(client(config({{"https_proxy", proxy}, {"no_proxy", "127.0.0.1"}}))
                    .send(Request{"GET", url("/x"), {}, {}})
                    .has_value());
    EXPECT_TRUE(client(config({{"http_proxy", proxy}})).send(Request{"GET", url("/x"), {}, {}}).has_value());
}

test::HttpReply raw(std::vector<std::string> pieces, std::chrono::milliseconds piece_delay = 0ms) {
    test::HttpReply reply;
    reply.raw = std::move(pieces);
    reply.piece_delay = piece_delay;
    return reply;
}

TEST_F(HttpClientTest, StreamingHandsTheBodyOverPieceByPiece) {
    std::string body(3 * 1024 * 1024 + 17, 'p');
    for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>('a' + i % 26);
    service_.reply("GET", "/package", answer(200, body, "application/octet-stream", {{"X-Test", "yes"}}));
    auto config = this->config();
    config.max_response_bytes = 1024;  // the buffered cap does not apply to a sink
    std::string received;
    int heads = 0;
    unsigned head_status = 0;
    std::size_t pieces = 0;
    BodySink sink{
        [&](Response const& head) {
            ++heads;
            head_status = head.status;
            EXPECT_EQ(head.header("x-test"), "yes");
            EXPECT_EQ(head.header("content-length"), std::to_string(body.size()));
            return true;
        },
        [&](std::string_view piece) {
            EXPECT_EQ(heads, 1);
            ++pieces;
            received.append(piece);
            return true;
        },
        {}};
    auto response = client(config).send(Request{"GET", url("/package"), {}, {}}, sink);
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(response->status, 200u);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(head_status, 200u);
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(received, body);
}

TEST_F(HttpClientTest, StreamingFollowsRedirectsWithoutShowingThemToTheSink) {
    service_.reply("GET", "/moved", answer(302, "redirect body", "text/plain", {{"Location", "/final"}}));
    service_.reply("GET", "/final", answer(200, "final body", "text/plain"));
    std::vector<unsigned> statuses;
    std::string received;
    BodySink sink{[&](Response const& head) { statuses.push_back(head.status); return true; },
                  [&](std::string_view piece) { received.append(piece); return true; }, {}};
    auto response = client(config()).send(Request{"GET", url("/moved"), {}, {}}, sink);
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(statuses, std::vector<unsigned>{200});
    EXPECT_EQ(received, "final body");
}

TEST_F(HttpClientTest, ASinkThatRefusesAPieceStopsTheTransfer) {
    service_.reply("GET", "/endless", raw({"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n",
                                           std::string(64 * 1024, 'x'), std::string(64 * 1024, 'x')},
                                          50ms));
    std::size_t received = 0;
    BodySink sink{{}, [&](std::string_view piece) { received += piece.size(); return received < 1000; }, {}};
    auto response = client(config()).send(Request{"GET", url("/endless"), {}, {}}, sink);
    ASSERT_FALSE(response.has_value());
    EXPECT_FALSE(response.error().timeout);
    EXPECT_EQ(response.error().text(), "request or response body error for url (" + url("/endless") + ")");
    EXPECT_EQ(texts(response.error()).back(), "the transfer was stopped by its receiver");
}

TEST_F(HttpClientTest, TheStopQuestionEndsAStalledTransfer) {
    // The head arrives, then nothing for a minute: only the stop question can end it
    // before the total time-out.
    service_.reply("GET", "/stall", raw({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "abc"}, 60s));
    auto config = this->config();
    config.timeout = 50s;
    std::atomic<bool> head_seen{false};
    BodySink sink{[&](Response const&) { head_seen = true; return true; }, {}, [&] { return head_seen.load(); }};
    auto response = client(config).send(Request{"GET", url("/stall"), {}, {}}, sink);
    ASSERT_FALSE(response.has_value());
    EXPECT_FALSE(response.error().timeout);
    EXPECT_EQ(texts(response.error()).back(), "the transfer was stopped by its receiver");
}

TEST_F(HttpClientTest, ReadTimeoutEndsATransferThatReceivesNothing) {
    service_.reply("GET", "/silent", raw({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", "cdefghij"}, 60s));
    auto config = this->config();
    config.timeout = 50s;
    config.read_timeout = 1s;
    BodySink sink{{}, {}, {}};
    auto response = client(config).send(Request{"GET", url("/silent"), {}, {}}, sink);
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().timeout);
    EXPECT_EQ(texts(response.error()).back(), "operation timed out");
}

TEST_F(HttpClientTest, RedirectsCanBeAnsweredInsteadOfFollowed) {
    service_.reply("GET", "/moved", answer(301, "", "text/plain", {{"Location", "/final"}}));
    service_.reply("GET", "/final", answer(200, "final", "text/plain"));
    auto config = this->config();
    config.follow_redirects = false;
    auto response = client(config).send(Request{"GET", url("/moved"), {}, {}});
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(response->status, 301u);
    EXPECT_EQ(response->header("location"), "/final");
    EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(HttpClientTest, ABodyCutShortOfItsLengthIsABodyError) {
    service_.reply("GET", "/short", raw({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "only this"}));
    std::string received;
    BodySink sink{{}, [&](std::string_view piece) { received.append(piece); return true; }, {}};
    auto response = client(config()).send(Request{"GET", url("/short"), {}, {}}, sink);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text(), "request or response body error for url (" + url("/short") + ")");
    EXPECT_EQ(received, "only this");
}

TEST(HttpClientBuild, RefusesAnUnusableConfiguration) {
    ClientConfig no_time;
    no_time.timeout = 0ms;
    ClientConfig no_roots;
    no_roots.trust_roots_pem = "";
    for (auto const& config : {no_time, no_roots}) {
        auto built = HttpClient::build(config);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().text(), "builder error");
    }
}

}  // namespace
}  // namespace corbelwick::platform::http
