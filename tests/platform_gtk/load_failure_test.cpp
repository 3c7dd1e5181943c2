#include "platform/gtk/load_failure.hpp"
#include "platform/gtk/load_recovery.hpp"

#include "support/wait.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace corbelwick::platform::gtk {
namespace {

// WebKit hands a failure on by its domain's name and its code, as these are built.
struct FailureCase {
    char const* domain;
    int code;
    std::optional<LoadFailureKind> kind;
};

TEST(LoadFailure, TheNetworksFailuresAreToldApartAndEverythingElseIsNotOne) {
    FailureCase const cases[] = {
        {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, LoadFailureKind::name_not_resolved},
        {"g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadFailureKind::name_not_resolved},
        {"g-resolver-error-quark", G_RESOLVER_ERROR_INTERNAL, LoadFailureKind::other},
        {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, LoadFailureKind::connection_refused},
        {"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailureKind::unreachable},
        {"g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, LoadFailureKind::unreachable},
        {"g-io-error-quark", G_IO_ERROR_TIMED_OUT, LoadFailureKind::timed_out},
        {"g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, LoadFailureKind::other},
        {"g-io-error-quark", G_IO_ERROR_CANCELLED, std::nullopt},
        {"g-tls-error-quark", G_TLS_ERROR_HANDSHAKE, LoadFailureKind::other},
        {"soup-session-error-quark", 0, LoadFailureKind::other},
        {"WebKitNetworkError", 399, LoadFailureKind::other},     // failed
        {"WebKitNetworkError", 300, LoadFailureKind::other},     // transport
        {"WebKitNetworkError", 302, std::nullopt},               // cancelled
        {"WebKitNetworkError", 301, std::nullopt},               // unknown scheme
        {"WebKitPolicyError", 101, std::nullopt},                // cannot show (the program's own stop)
        {"WebKitPolicyError", 102, std::nullopt},                // interrupted by a policy decision
        {"WebKitDownloadError", 400, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
        GError* error = g_error_new_literal(g_quark_from_string(c.domain), c.code, "words");
        EXPECT_EQ(network_failure_kind(error), c.kind);
        g_error_free(error);
    }
    EXPECT_EQ(network_failure_kind(nullptr), std::nullopt);
}

TEST(LoadRecovery, TriesComeAtDoublingIntervalsOfAtMostAMinute) {
    std::vector<long> delays;
    for (unsigned failures = 1; failures <= 9; ++failures) delays.push_back(retry_delay(failures).count());
    EXPECT_EQ(delays, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60, 60}));
    EXPECT_EQ(retry_delay(1000).count(), 60);
}

TEST(LoadRecovery, TheNetworkComingBackTriesAtOnceUnlessALoadIsUnderWayOrAPageShows) {
    std::vector<std::string> loads;
    bool loading = false;
    LoadRecovery recovery([&](std::string const& url) { loads.push_back(url); }, [&] { return loading; });
    recovery.network_back();
    EXPECT_TRUE(loads.empty()) << "nothing failed";
    recovery.failed("https://app.test/dashboard/chat");
    EXPECT_TRUE(recovery.pending());
    loading = true;
    recovery.network_back();
    EXPECT_TRUE(loads.empty()) << "a load is under way";
    loading = false;
    recovery.network_back();
    EXPECT_EQ(loads, std::vector<std::string>{"https://app.test/dashboard/chat"});
    recovery.page_shown();
    EXPECT_FALSE(recovery.pending());
    recovery.network_back();
    EXPECT_EQ(loads.size(), 1u);
}

// A service that answers slowly gets its page through: a try that comes while a load is
// under way leaves it alone, and the next one loads once nothing does.
TEST(LoadRecovery, ATryLeavesALoadUnderWayAloneAndTheNextOneLoads) {
    std::vector<std::string> loads;
    bool loading = true;
    int asked = 0;
    LoadRecovery recovery([&](std::string const& url) { loads.push_back(url); }, [&] {
        ++asked;
        return loading;
    });
    recovery.failed("https://app.test/dashboard/chat");
    auto run_until = [](std::function<bool()> const& done) {
        return test_support::wait_until([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return done();
        });
    };
    ASSERT_TRUE(run_until([&] { return asked > 0; })) << "the first try never came";
    EXPECT_TRUE(loads.empty());
    loading = false;
    ASSERT_TRUE(run_until([&] { return !loads.empty(); })) << "the next try never came";
    EXPECT_EQ(loads, std::vector<std::string>{"https://app.test/dashboard/chat"});
    EXPECT_TRUE(recovery.pending());
}

}  // namespace
}  // namespace corbelwick::platform::gtk
