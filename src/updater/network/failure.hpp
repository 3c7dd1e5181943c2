#pragma once
// One classified failure of the updater's network work. Cause texts are fixed phrases:
// no host name, address, path or server wording of the underlying error ever reaches
// the journal or the page.

#include "common/error_chain.hpp"
#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::updater::network {

namespace kinds {
inline constexpr std::string_view kPolicy = "policy";
inline constexpr std::string_view kTransport = "transport";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kCertificate = "certificate";
inline constexpr std::string_view kHttp = "http";
}  // namespace kinds

struct Failure {
    std::string code;
    std::vector<std::string_view> causes;  // fixed texts, outermost error first
    std::optional<std::chrono::seconds> retry_after;
    std::string_view kind = kinds::kPolicy;
    std::optional<std::uint16_t> http_status;
    bool retryable = false;

    // A non-retryable "policy" failure with this code.
    static Failure terminal(std::string_view code);
    // The terminal failure of an error of the updater's own steps: its code, or
    // "UPDATE_FAILED" for an error that has none.
    static Failure of(Error const& error);

    // "UPDATE_NETWORK" classified from the error chain (at most 12 links) and the HTTP
    // client's own judgement that the error is a timeout.
    static Failure transport(ErrorChain const& error, bool timed_out);

    // The code alone, or "code: kind (cause -> cause)".
    std::string message() const;
    // As the service answers it: the message, with the code.
    operator Error() const;
};

// Errors of the updater package (download, signature check, install).
enum class PackageErrorKind {
    signature_verification,  // the minisign check failed
    signature_base64,        // the signature is not valid base64
    signature_utf8,          // the signature text is not UTF-8
    http_client,             // an error of the package's HTTP client
    too_large,               // the package is larger than the limit it was fetched with
    other,
};

struct PackageError {
    PackageErrorKind kind = PackageErrorKind::other;
    ErrorChain chain;        // the error's texts, outermost (the one shown) first
    bool timed_out = false;  // the HTTP client's own judgement, for http_client
};

Failure package_failure(PackageError const& error);

inline constexpr std::string_view UPDATE_PACKAGE_TOO_LARGE = "UPDATE_PACKAGE_TOO_LARGE";

}  // namespace corbelwick::updater::network
