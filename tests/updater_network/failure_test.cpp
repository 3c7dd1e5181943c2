#include "updater/network/failure.hpp"

#include <gtest/gtest.h>

namespace corbelwick::updater::network {
namespace {

TEST(Failure, TheTerminalFailureOfAnErrorTakesItsCode) {
    struct Case {
        Error error;
        char const* code;
    };
    Case const cases[] = {
        {Error::coded("UPDATE_PREFERENCES_UNAVAILABLE"), "UPDATE_PREFERENCES_UNAVAILABLE"},
        {Error::coded("UPDATE_PREFERENCES_WRITE_FAILED", "disk full"), "UPDATE_PREFERENCES_WRITE_FAILED"},
        {Error("Missing preferences directory"), "UPDATE_FAILED"},
        {Error(""), "UPDATE_FAILED"},
        {Error(": detail"), "UPDATE_FAILED"},
        {Error("UPDATE_WITHDRAWN"), "UPDATE_FAILED"},  // a text, not a code
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error.message);
        Failure f = Failure::of(c.error);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.kind, kinds::kPolicy);
        EXPECT_FALSE(f.retryable);
        EXPECT_TRUE(f.causes.empty());
        EXPECT_EQ(f.message(), f.code);
    }
}

TEST(Failure, TransportClassifiesEachLinkOfTheChain) {
    using K = IoErrorKind;
    struct Case {
        char const* name;
        ErrorChain chain;
        bool timed_out;
        std::vector<std::string_view> causes;
        std::string_view kind;
        bool retryable;
    };
    auto chain = [](std::initializer_list<ErrorLink> links) {
        ErrorChain c;
        c.links = links;
        return c;
    };
    Case const cases[] = {
        {"refused connection",
         chain({{"error sending request for url (https://x.invalid/)", {}},
                {"client error (Connect)", {}},
                {"Connection refused (os error 111)", K::connection_refused}}),
         false, {"request send failed", "client connect error", "connection refused"}, kinds::kTransport, true},
        {"untrusted certificate wins over retryable causes",
         chain({{"error sending request", {}}, {"invalid peer certificate: UnknownIssuer", {}},
                {"reset", K::connection_reset}}),
         true, {"request send failed", "certificate validation failed", "connection reset"}, kinds::kCertificate, false},
        {"timeout flag alone makes it retryable", chain({{"dns error: no such host", {}}}), true,
         {"DNS resolution failed"}, kinds::kTimeout, true},
        {"an I/O error is judged by its kind, not its text", chain({{"dns error", K::other}}), false,
         {"unclassified I/O error (details omitted)"}, kinds::kTransport, false},
        {"tls handshake eof", chain({{"TLS handshake EOF", {}}}), false, {"tls handshake eof"}, kinds::kTransport,
         true},
        {"body interrupted", chain({{"connection closed before message completed", {}}}), false,
         {"response body interrupted"}, kinds::kTransport, true},
        {"other kinds",
         chain({{"error decoding response body", {}}, {"error reading a body from connection", {}},
                {"something else", {}}, {"pipe", K::broken_pipe}, {"t", K::timed_out}, {"eof", K::unexpected_eof},
                {"aborted", K::connection_aborted}}),
         false,
         {"response body read failed", "response body read failed", "unclassified cause (details omitted)",
          "broken pipe", "operation timed out", "unexpected end of stream", "connection aborted"},
         kinds::kTransport, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Failure f = Failure::transport(c.chain, c.timed_out);
        EXPECT_EQ(f.code, "UPDATE_NETWORK");
        EXPECT_EQ(f.causes, c.causes);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.retryable, c.retryable);
        EXPECT_FALSE(f.http_status);
    }
}

TEST(Failure, ChainIsReadToTwelveLinks) {
    ErrorChain chain("error sending request");
    for (int i = 0; i < 19; ++i) chain.caused_by("inner");
    EXPECT_EQ(Failure::transport(chain, false).causes.size(), 12u);
}

TEST(Failure, MessageJoinsCauses) {
    ErrorChain chain("error sending request");
    chain.caused_by("dns error");
    EXPECT_EQ(Failure::transport(chain, false).message(),
              "UPDATE_NETWORK: transport (request send failed -> DNS resolution failed)");
}

TEST(Failure, ReadsAsAnErrorWithItsCodeAndMessage) {
    ErrorChain chain("error sending request");
    chain.caused_by("dns error");
    Failure const transport = Failure::transport(chain, false);
    Error const as_error = transport;
    EXPECT_EQ(as_error.code, "UPDATE_NETWORK");
    EXPECT_EQ(as_error.message, transport.message());
    Error const bare = Failure::terminal("UPDATE_WITHDRAWN");
    EXPECT_EQ(bare, Error::coded("UPDATE_WITHDRAWN"));
}

TEST(Failure, PackageErrorsMapToFailures) {
    struct Case {
        PackageErrorKind kind;
        char const* code;
    };
    Case const cases[] = {
        {PackageErrorKind::signature_verification, "UPDATE_SIGNATURE_INVALID"},
        {PackageErrorKind::signature_base64, "UPDATE_SIGNATURE_INVALID"},
        {PackageErrorKind::signature_utf8, "UPDATE_SIGNATURE_INVALID"},
        {PackageErrorKind::other, "UPDATE_PLUGIN_FAILED"},
        {PackageErrorKind::http_client, "UPDATE_NETWORK"},
    };
    for (auto const& c : cases) {
        PackageError error{c.kind, ErrorChain("connection refused"), false};
        error.chain.links.front().io_kind = IoErrorKind::connection_refused;
        Failure f = package_failure(error);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.retryable, c.kind == PackageErrorKind::http_client);
    }
}

}  // namespace
}  // namespace corbelwick::updater::network
