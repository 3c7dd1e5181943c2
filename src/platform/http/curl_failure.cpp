#include "platform/http/curl_failure.hpp"

#include <cerrno>
#include <optional>

#include "common/result.hpp"

namespace corbelwick::platform::http {
namespace {

IoErrorKind io_kind(long os_errno) {
    switch (os_errno) {
    case ECONNREFUSED: return IoErrorKind::connection_refused;
    case ECONNRESET: return IoErrorKind::connection_reset;
    case ECONNABORTED: return IoErrorKind::connection_aborted;
    case EPIPE: return IoErrorKind::broken_pipe;
    case ETIMEDOUT: return IoErrorKind::timed_out;
    default: return IoErrorKind::other;
    }
}

std::string detail_or(TransferFailure const& failure) {
    if (!failure.detail.empty()) return failure.detail;
    return curl_easy_strerror(failure.code);
}

bool contains_ci(std::string const& text, char const* needle) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return lower.find(needle) != std::string::npos;
}

}  // namespace

HttpError body_too_large(std::string const& url, std::size_t max_body) {
    HttpError error{ErrorChain(with_url(http_error_text::kBody, url)), false};
    error.chain.caused_by("response body is larger than " + std::to_string(max_body) + " bytes");
    return error;
}

HttpError transfer_error(TransferFailure const& failure) {
    auto const& url = failure.url;
    auto sending = [&] { return ErrorChain(with_url(http_error_text::kSend, url)); };
    // Before the answer began the request failed; after, its body did.
    auto in_flight = [&] {
        return ErrorChain(with_url(failure.answer_started ? http_error_text::kBody : http_error_text::kSend, url));
    };
    HttpError error;
    if (failure.stopped) {
        error.chain = in_flight();
        error.chain.caused_by("the transfer was stopped by its receiver");
        return error;
    }
    switch (failure.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        error.chain = sending();
        error.chain.caused_by(http_error_text::kConnect).caused_by("dns error: " + detail_or(failure));
        break;
    case CURLE_COULDNT_CONNECT:
        error.chain = sending();
        error.chain.caused_by(http_error_text::kConnect);
        if (failure.os_errno != 0)
            error.chain.caused_by(os_error_text(static_cast<int>(failure.os_errno)), io_kind(failure.os_errno));
        else
            error.chain.caused_by("tcp connect error: " + detail_or(failure));
        break;
    case CURLE_OPERATION_TIMEDOUT:
        error.chain = in_flight();
        error.chain.caused_by(http_error_text::kTimedOut, IoErrorKind::timed_out);
        error.timeout = true;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
        error.chain = sending();
        error.chain.caused_by(http_error_text::kConnect).caused_by("invalid peer certificate: " + detail_or(failure));
        break;
    case CURLE_SSL_CACERT_BADFILE:
        error.chain = ErrorChain(with_url(http_error_text::kBuilder, url));
        error.chain.caused_by("the trusted root certificates could not be loaded: " + detail_or(failure));
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        error.chain = sending();
        error.chain.caused_by(http_error_text::kConnect);
        // A peer that hangs up during the handshake is worth another try; other
        // handshake failures are not.
        if (contains_ci(failure.detail, "eof") || failure.os_errno == ECONNRESET)
            error.chain.caused_by("tls handshake eof: " + detail_or(failure));
        else
            error.chain.caused_by("tls handshake failed: " + detail_or(failure));
        if (failure.os_errno != 0) error.chain.caused_by(os_error_text(static_cast<int>(failure.os_errno)), io_kind(failure.os_errno));
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        error.chain = in_flight();
        if (failure.os_errno != 0)
            error.chain.caused_by(os_error_text(static_cast<int>(failure.os_errno)), io_kind(failure.os_errno));
        else
            error.chain.caused_by(detail_or(failure));
        break;
    case CURLE_GOT_NOTHING:
        error.chain = sending();
        error.chain.caused_by("connection closed before message completed");
        break;
    case CURLE_PARTIAL_FILE:
        error.chain = ErrorChain(with_url(http_error_text::kBody, url));
        error.chain.caused_by("end of file before message length reached",
                              failure.os_errno != 0 ? std::optional(io_kind(failure.os_errno)) : std::nullopt);
        break;
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
        if (failure.body_too_large || failure.code == CURLE_FILESIZE_EXCEEDED) return body_too_large(url, failure.max_body);
        error.chain = ErrorChain(with_url(http_error_text::kBody, url));
        error.chain.caused_by(detail_or(failure));
        break;
    case CURLE_BAD_CONTENT_ENCODING:
        error.chain = ErrorChain(with_url(http_error_text::kDecode, url));
        error.chain.caused_by(detail_or(failure));
        break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
        error.chain = ErrorChain(with_url(http_error_text::kBuilder, url));
        error.chain.caused_by(detail_or(failure));
        break;
    default:
        error.chain = in_flight();
        error.chain.caused_by(detail_or(failure));
        break;
    }
    return error;
}

}  // namespace corbelwick::platform::http
