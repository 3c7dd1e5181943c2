#include "updater/network/failure.hpp"

#include <algorithm>
#include <array>

namespace corbelwick::updater::network {

namespace {

constexpr std::size_t kMaxChainLinks = 12;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Classified {
    std::string_view cause;
    bool retry = false;
    bool certificate = false;
};

Classified classify_io(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::connection_refused: return {"connection refused", true};
        case IoErrorKind::connection_reset: return {"connection reset", true};
        case IoErrorKind::connection_aborted: return {"connection aborted", true};
        case IoErrorKind::broken_pipe: return {"broken pipe", true};
        case IoErrorKind::timed_out: return {"operation timed out", true};
        case IoErrorKind::unexpected_eof: return {"unexpected end of stream", true};
        case IoErrorKind::other: break;
    }
    return {"unclassified I/O error (details omitted)"};
}

// Rules applied to errors that are not system I/O errors, first match wins.
struct TextRule {
    std::string_view needle;
    std::string_view cause;
    bool retry;
};
constexpr std::array<TextRule, 7> kTextRules = {{
    {"connection closed before message completed", "response body interrupted", true},
    {"end of file before message length reached", "response body interrupted", true},
    {"dns error", "DNS resolution failed", false},
    {"client error (connect)", "client connect error", false},
    {"error sending request", "request send failed", false},
    {"error decoding response body", "response body read failed", false},
    {"error reading a body", "response body read failed", false},
}};

Classified classify(ErrorLink const& link) {
    std::string text = ascii_lower(link.text);
    for (std::string_view needle : {"certificate", "unknownissuer", "invalid peer"})
        if (text.find(needle) != std::string::npos) return {"certificate validation failed", false, true};
    if (text.find("tls handshake eof") != std::string::npos) return {"tls handshake eof", true};
    if (link.io_kind) return classify_io(*link.io_kind);
    for (auto const& rule : kTextRules)
        if (text.find(rule.needle) != std::string::npos) return {rule.cause, rule.retry};
    return {"unclassified cause (details omitted)"};
}

}  // namespace

Failure Failure::terminal(std::string_view code) {
    Failure failure;
    failure.code = code;
    return failure;
}

Failure Failure::of(Error const& error) { return terminal(error.code.empty() ? "UPDATE_FAILED" : error.code); }

Failure Failure::transport(ErrorChain const& error, bool timed_out) {
    Failure failure;
    failure.code = "UPDATE_NETWORK";
    bool retry = timed_out;
    bool certificate = false;
    std::size_t count = std::min(error.links.size(), kMaxChainLinks);
    for (std::size_t i = 0; i < count; ++i) {
        Classified c = classify(error.links[i]);
        failure.causes.push_back(c.cause);
        retry = retry || c.retry;
        certificate = certificate || c.certificate;
    }
    failure.kind = certificate ? kinds::kCertificate : timed_out ? kinds::kTimeout : kinds::kTransport;
    failure.retryable = retry && !certificate;
    return failure;
}

std::string Failure::message() const {
    if (causes.empty()) return code;
    std::string out = code + ": " + std::string(kind) + " (";
    for (std::size_t i = 0; i < causes.size(); ++i) {
        if (i) out += " -> ";
        out += causes[i];
    }
    out += ")";
    return out;
}

Failure::operator Error() const {
    Error error(message());
    error.code = code;
    return error;
}

Failure package_failure(PackageError const& error) {
    switch (error.kind) {
        case PackageErrorKind::signature_verification:
        case PackageErrorKind::signature_base64:
        case PackageErrorKind::signature_utf8: return Failure::terminal("UPDATE_SIGNATURE_INVALID");
        case PackageErrorKind::http_client: return Failure::transport(error.chain, error.timed_out);
        case PackageErrorKind::too_large: return Failure::terminal(UPDATE_PACKAGE_TOO_LARGE);
        case PackageErrorKind::other: break;
    }
    return Failure::terminal("UPDATE_PLUGIN_FAILED");
}

}  // namespace corbelwick::updater::network
