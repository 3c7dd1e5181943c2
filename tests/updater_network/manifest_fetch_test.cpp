#include "updater/network/manifest_fetch.hpp"
#include "updater/network/retry_after.hpp"

#include "updater_support/manual_time.hpp"
#include "updater_support/release_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corbelwick::updater::network {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using policy::Channel;
using ::corbelwick::test::HttpReply;

HttpReply reply(unsigned status, std::string body = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

struct ManifestFetchTest : ::testing::Test {
    fixtures::ReleaseServer server;
    test_support::TempDir dir;
    ManualClock clock;
    fixtures::ClockSleeper sleeper{clock};
    RunnerServices services{clock, sleeper, [] { return std::uint8_t{0}; }};
    Journal journal{dir / "updater.log", clock, [](std::string_view) {}};

    ManifestSource source() const { return {server.origin(), server.ca_pem(), fixed_environment({})}; }
    Result<json, Failure> fetch(Channel channel = Channel::stable) {
        AttemptContext context(services, clock.monotonic_now() + 1h, nullptr);
        return fetch_manifest(source(), channel, context);
    }
};

TEST_F(ManifestFetchTest, FetchesTheChannelsManifestWithOnlyNoCache) {
    auto manifest = server.manifest("1.4.0-rc.2", "package");
    server.publish(Channel::preview, manifest);
    auto fetched = fetch(Channel::preview);
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(*fetched, manifest);
    auto requests = server.service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/updates/preview.json");
    EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
    EXPECT_EQ(requests[0].header("authorization"), "");
    EXPECT_EQ(requests[0].header("cookie"), "");
}

TEST_F(ManifestFetchTest, StatusesAndBodiesMapToTheirFailures) {
    auto valid = server.manifest("1.4.0", "package");
    auto paused = valid;
    paused["corbelwick"]["distribution"] = "paused";
    auto withdrawn = valid;
    withdrawn["corbelwick"]["distribution"] = "withdrawn";
    auto invalid = valid;
    invalid["version"] = "v1.4.0";
    std::string exact = valid.dump();
    exact.append(kMaxManifestBytes - exact.size(), ' ');
    struct Case {
        char const* name;
        HttpReply answer;
        std::string code;  // empty: success
        bool retryable = false;
        std::optional<std::uint16_t> status = std::nullopt;
    };
    Case const cases[] = {
        {"exactly 1 MiB", reply(200, exact), ""},
        {"one byte over 1 MiB", reply(200, exact + " "), "UPDATE_MANIFEST_TOO_LARGE"},
        {"empty body", reply(200, ""), "INVALID_UPDATE_MANIFEST"},
        {"not JSON", reply(200, "<html>"), "INVALID_UPDATE_MANIFEST"},
        {"a rule fails", reply(200, invalid.dump()), "INVALID_UPDATE_MANIFEST"},
        {"paused", reply(200, paused.dump()), "DISTRIBUTION_PAUSED"},
        {"withdrawn", reply(200, withdrawn.dump()), "UPDATE_WITHDRAWN"},
        {"404", reply(404), "UPDATE_CHANNEL_UNAVAILABLE", false, 404},
        {"204", reply(204), "UPDATE_HTTP_204", false, 204},
        {"301 not followed", reply(301, "", {{"Location", "/updates/preview.json"}}), "UPDATE_HTTP_301", false, 301},
        {"400", reply(400), "UPDATE_HTTP_400", false, 400},
        {"403", reply(403), "UPDATE_HTTP_403", false, 403},
        {"408", reply(408), "UPDATE_HTTP_408", true, 408},
        {"429", reply(429), "UPDATE_HTTP_429", true, 429},
        {"500", reply(500), "UPDATE_HTTP_500", true, 500},
        {"501", reply(501), "UPDATE_HTTP_501", false, 501},
        {"502", reply(502), "UPDATE_HTTP_502", true, 502},
        {"503", reply(503), "UPDATE_HTTP_503", true, 503},
        {"504", reply(504), "UPDATE_HTTP_504", true, 504},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply_manifest(Channel::stable, c.answer);
        auto before = server.service.requests().size();
        auto fetched = fetch();
        EXPECT_EQ(server.service.requests().size(), before + 1);  // never a second request
        if (c.code.empty()) {
            EXPECT_TRUE(fetched) << fetched.error().message();
            continue;
        }
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().message(), c.code);
        EXPECT_EQ(fetched.error().retryable, c.retryable);
        EXPECT_EQ(fetched.error().http_status, c.status);
        EXPECT_EQ(fetched.error().kind, c.status ? kinds::kHttp : kinds::kPolicy);
    }
}

TEST_F(ManifestFetchTest, RetryAfterIsReadFromRefusals) {
    server.reply_manifest(Channel::stable, reply(503, "", {{"Retry-After", "30"}}));
    auto seconds = fetch();
    ASSERT_FALSE(seconds);
    EXPECT_EQ(seconds.error().retry_after, 30s);
    server.reply_manifest(Channel::stable, reply(429, "", {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}));
    auto past = fetch();
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().retryable);
    EXPECT_EQ(past.error().retry_after, 0s);
    server.reply_manifest(Channel::stable, reply(404, "", {{"Retry-After", "5"}}));
    auto missing = fetch();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().retry_after, 5s);
}

TEST_F(ManifestFetchTest, TransportFailuresAreClassified) {
    // A body cut short of its length, a dropped connection, another CA, no listener.
    HttpReply cut;
    cut.raw = {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n{\"version\":"};
    server.reply_manifest(Channel::stable, cut);
    auto interrupted = fetch();
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().code, "UPDATE_NETWORK");
    EXPECT_EQ(interrupted.error().kind, kinds::kTransport);
    EXPECT_TRUE(interrupted.error().retryable);

    HttpReply drop;
    drop.drop = true;
    server.reply_manifest(Channel::stable, drop);
    auto dropped = fetch();
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().code, "UPDATE_NETWORK");
    EXPECT_TRUE(dropped.error().retryable);

    ::corbelwick::test::TestCa other_ca;
    auto untrusted_source = source();
    untrusted_source.trust_roots_pem = other_ca.ca_pem();
    AttemptContext context(services, clock.monotonic_now() + 1h, nullptr);
    auto untrusted = fetch_manifest(untrusted_source, Channel::stable, context);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, kinds::kCertificate);
    EXPECT_FALSE(untrusted.error().retryable);
    EXPECT_NE(untrusted.error().message().find("certificate validation failed"), std::string::npos);

    auto http_source = source();
    http_source.origin = "http://127.0.0.1:1";
    auto plain = fetch_manifest(http_source, Channel::stable, context);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code, "UPDATE_NETWORK");
    EXPECT_FALSE(plain.error().retryable);
}

TEST_F(ManifestFetchTest, ARefusalWithRetryAfterWaitsThatLongInsideTheBudget) {
    std::atomic<int> calls{0};
    auto manifest = server.manifest("1.4.0", "package");
    server.service.route("GET", "/updates/stable.json", [&](auto const&) {
        return calls++ == 0 ? reply(503, "", {{"Retry-After", "30"}}) : reply(200, manifest.dump());
    });
    auto operation = Operation::start(50s, clock);
    auto fetched = fetch_manifest_with_retries(source(), Channel::stable, operation, &journal, nullptr, services);
    ASSERT_TRUE(fetched) << fetched.error().message();
    auto lines = fixtures::journal_lines(dir / "updater.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["errorCode"], "UPDATE_HTTP_503");
    EXPECT_EQ(lines[1]["httpStatus"], 503);
    EXPECT_EQ(lines[1]["delayMs"], 30000);
    EXPECT_EQ(lines[3]["recovered"], true);
    EXPECT_EQ(sleeper.slept(), 30s);
}

TEST_F(ManifestFetchTest, CancellingAStalledFetchEndsIt) {
    SystemClock real_clock;
    ThreadSleeper real_sleeper;
    RunnerServices real{real_clock, real_sleeper, {}};
    HttpReply stall = reply(200, "{}");
    stall.delay = 60s;
    server.reply_manifest(Channel::stable, stall);
    std::atomic<bool> cancel{false};
    auto operation = Operation::start(50s, real_clock);
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    auto fetched = fetch_manifest_with_retries(source(), Channel::stable, operation, &journal, &cancel, real);
    canceller.join();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().code, "UPDATE_CANCELLED");
    auto lines = fixtures::journal_lines(dir / "updater.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["errorCode"], "UPDATE_CANCELLED");
    EXPECT_LT(real_clock.monotonic_now(), operation.deadline - 20s);  // long before the budget or the 15 s limit
}

TEST(RetryAfter, ReadsSecondsAndHttpDates) {
    auto now = from_unix_seconds(1767225600);  // 2026-01-01T00:00:00Z
    struct Case {
        std::string value;
        std::optional<std::chrono::seconds> expected;
    };
    Case const cases[] = {
        {"7", 7s}, {"+7", 7s}, {" 7 ", 7s}, {"\t7\t", 7s}, {"0", 0s}, {"007", 7s},
        // Saturated at the largest count of seconds, never wrapped.
        {"18446744074", std::chrono::seconds(18'446'744'074)},
        {"9223372036854775807", std::chrono::seconds::max()},
        {"9223372036854775808", std::chrono::seconds::max()},
        {"18446744073709551615", std::chrono::seconds::max()},
        {"7.5", std::nullopt}, {"-7", std::nullopt}, {"++7", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
        {"18446744073709551616", std::nullopt}, {"7 s", std::nullopt}, {"7\x01", std::nullopt},
        {"7\x80", std::nullopt}, {"\xc3\xa9", std::nullopt},
        {"Thu, 01 Jan 2026 00:01:00 GMT", 60s},
        {"Thursday, 01-Jan-26 00:02:00 GMT", 120s},
        {"Thu Jan  1 00:00:30 2026", 30s},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
        {"Thu, 01 Jan 2026 00:00:00 GMT", 0s},
        // Beyond what the system clock's nanoseconds hold (1677-2262), both ways.
        {"Mon, 01 Jan 2300 00:00:00 GMT", std::chrono::seconds(8'646'566'400)},
        {"Monday, 01-Jan-00 00:00:00 GMT", 0s},  // 2000: 2100 is more than 50 years ahead
        {"Mon Jan  1 00:00:00 2300", std::chrono::seconds(8'646'566'400)},
        {"Fri, 31 Dec 9999 23:59:59 GMT", std::chrono::seconds(251'635'075'199)},
        {"Fri Dec 31 23:59:59 9999", std::chrono::seconds(251'635'075'199)},
        {"Sat, 01 Jan 1600 00:00:00 GMT", 0s},
        {"Sat Jan  1 00:00:00 1600", 0s},
        {"Sat, 01 Jan 0000 00:00:00 GMT", 0s},
        {"Sat Jan  1 00:00:00 0000", 0s},
        // A two-digit year: at most 50 years ahead, else the century before.
        {"Wednesday, 01-Jan-76 00:00:00 GMT", std::chrono::seconds(1'577'836'800)},
        {"Wednesday, 01-Jan-76 00:00:01 GMT", 0s},
        {"Tuesday, 31-Dec-75 23:59:59 GMT", std::chrono::seconds(1'577'836'799)},
        {"Monday, 01-Mar-27 00:00:00 GMT", std::chrono::seconds(36'633'600)},
        {"Friday, 31-Dec-99 23:59:59 GMT", 0s},
        {"Thu, 01 Jan 2026 00:01:00 UTC", std::nullopt},
        {"Thu, 31 Feb 2026 00:01:00 GMT", std::nullopt},
        {"Thu, 1 Jan 2026 00:01:00 GMT", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_retry_after(c.value, now), c.expected);
    }
}

TEST(RetryAfter, TwoDigitYearsAreReadRelativeToNow) {
    struct Case {
        std::int64_t now;  // Unix seconds
        std::string_view date;
        int year;
    };
    Case const cases[] = {
        {1767225600, "Sunday, 06-Nov-94 08:49:37 GMT", 1994},   // from 2026-01-01
        {1767225600, "Thursday, 01-Jan-26 00:00:00 GMT", 2026},
        {1767225600, "Wednesday, 01-Jan-76 00:00:00 GMT", 2076},
        {1767225600, "Wednesday, 01-Jan-76 00:00:01 GMT", 1976},
        {3801600000, "Thursday, 01-Jan-10 00:00:00 GMT", 2110},  // from 2090-06-20: 20 years ahead
        {3801600000, "Sunday, 01-Jan-40 00:00:00 GMT", 2140},
        {3801600000, "Tuesday, 01-Jan-41 00:00:00 GMT", 2041},
        {3801600000, "Thursday, 01-Jul-40 00:00:00 GMT", 2040},  // 2140-07-01 is past the window
        {951782400, "Tuesday, 29-Feb-00 00:00:00 GMT", 2000},   // from 2000-02-29 itself
        {-86400, "Thursday, 01-Jan-70 00:00:00 GMT", 1970},     // from 1969-12-31
        {-86400, "Tuesday, 31-Dec-19 00:00:00 GMT", 2019},
        {-86400, "Thursday, 01-Jan-20 00:00:00 GMT", 1920},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " at " + std::to_string(c.now));
        auto date = parse_http_date(c.date, from_unix_seconds(c.now));
        ASSERT_TRUE(date);
        EXPECT_EQ(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*date)).year(),
                  std::chrono::year(c.year));
    }
    // 29 February of a year that has none is no date, whichever century is chosen.
    EXPECT_FALSE(parse_http_date("Monday, 29-Feb-27 00:00:00 GMT", from_unix_seconds(1767225600)));
}

// Through the runner on its manual clock: a Retry-After longer than the check's budget,
// however long, means one attempt; one inside it is waited for exactly.
TEST_F(ManifestFetchTest, RetryAfterFromTheServerDecidesTheRetryInsideTheBudget) {
    struct Case {
        std::string retry_after;
        json delay;  // of the first failed line; null: no retry, one request only
    };
    Case const cases[] = {
        {"30", 30000},
        {"18446744074", nullptr},
        {"9223372036854775807", nullptr},
        {"18446744073709551615", nullptr},
        {"Mon, 01 Jan 2300 00:00:00 GMT", nullptr},
        {"Fri Dec 31 23:59:59 9999", nullptr},
        {"Sat, 01 Jan 1600 00:00:00 GMT", 1000},
        {"Thursday, 01-Jan-26 00:00:20 GMT", 20000},
        {"Wednesday, 01-Jan-76 00:00:00 GMT", nullptr},  // 2076
        {"Wednesday, 01-Jan-76 00:00:01 GMT", 1000},     // 1976
    };
    auto manifest = server.manifest("1.4.0", "package");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.retry_after);
        clock.set_wall(from_unix_seconds(1767225600));
        std::filesystem::remove(dir / "updater.log");
        std::atomic<int> calls{0};
        server.service.route("GET", "/updates/stable.json", [&](auto const&) {
            return calls++ == 0 ? reply(503, "", {{"Retry-After", c.retry_after}}) : reply(200, manifest.dump());
        });
        auto operation = Operation::start(50s, clock);
        auto fetched = fetch_manifest_with_retries(source(), Channel::stable, operation, &journal, nullptr, services);
        auto lines = fixtures::journal_lines(dir / "updater.log");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1]["delayMs"], c.delay);
        EXPECT_EQ(lines[1]["retry"], !c.delay.is_null());
        EXPECT_EQ(calls.load(), c.delay.is_null() ? 1 : 2);
        EXPECT_EQ(fetched.has_value(), !c.delay.is_null());
    }
}

}  // namespace
}  // namespace corbelwick::updater::network
