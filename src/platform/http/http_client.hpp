#pragma once
// A small HTTPS client on libcurl: one easy handle per request, nothing kept between
// requests. It speaks https only (redirect targets included), follows at most a set
// number of redirects itself, bounds each request by one total time-out, refuses
// answers larger than a cap, honours the proxy variables of the environment it is given,
// and trusts only the roots of its configuration (by default the compiled-in public
// set). Header values that would break the request (control characters) are refused
// before anything is sent.
//
// Thread-safety: a client is an immutable value; `send` may run on several threads at
// once. `send` blocks for up to the time-out: call it from a blocking context, never
// from an event loop.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/environment.hpp"
#include "common/result.hpp"
#include "platform/http/http_error.hpp"

namespace corbelwick::platform::http {

struct ClientConfig {
    // Connecting, sending, every redirect and reading the whole answer together.
    std::chrono::milliseconds timeout{15000};
    // PEM roots to trust; nullopt: the compiled-in public roots. Tests give their own CA.
    std::optional<std::string> trust_roots_pem;
    // Answers with a larger body fail instead of filling memory.
    std::size_t max_response_bytes = 8 * 1024 * 1024;
    // Redirects followed before the request fails.
    unsigned max_redirects = 10;
    // false: a redirect is answered as it is, like any other status, and never followed.
    bool follow_redirects = true;
    // A request that receives nothing for this long fails as a time-out (none: only the
    // total time-out applies).
    std::optional<std::chrono::seconds> read_timeout;
    // Where https_proxy / all_proxy / no_proxy (either case) are read; null: the
    // process environment.
    Environment environment;
};

struct Header {
    std::string name;
    std::string value;
    bool operator==(Header const&) const = default;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;

    // A POST of the value written compactly with its keys in ascending byte order, as
    // application/json.
    static Request post_json(std::string url, nlohmann::json const& body);
    // Adds "Authorization: Bearer <token>".
    Request& bearer(std::string_view token);
};

struct Response {
    unsigned status = 0;
    std::string url;              // the final URL, after redirects
    std::vector<Header> headers;  // of the final answer; names in lower case
    std::string body;

    bool success() const { return status >= 200 && status <= 299; }
    // The first header of that name (any case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    // The body read as JSON (nesting depth capped); on failure an error whose text is
    // "error decoding response body".
    Result<nlohmann::json, HttpError> json() const;
};

// Takes an answer's body piece by piece instead of holding it whole, for bodies too
// large to keep twice and for callers that must be able to stop a transfer early. The
// client's response size cap does not apply: the sink enforces its own limit.
struct BodySink {
    // Called once the final answer's status and headers are known, before its first
    // piece (redirects that are followed never reach the sink). False stops the exchange.
    std::function<bool(Response const& head)> head;
    // Each piece of that answer's body, in order. False stops the exchange.
    std::function<bool(std::string_view piece)> piece;
    // Asked while the exchange runs (after each piece, and every few milliseconds while
    // it waits); true stops it at once.
    std::function<bool()> stop;
};

class HttpClient {
public:
    // Checks the configuration; on failure an error whose text is "builder error".
    static Result<HttpClient, HttpError> build(ClientConfig config);

    // Sends the request and reads the whole answer, whatever its status.
    Result<Response, HttpError> send(Request const& request) const;

    // Sends the request and hands the answer's body to the sink; the returned response
    // has the status and headers but an empty body. An exchange the sink stopped fails
    // with a body error (the caller knows why it stopped).
    Result<Response, HttpError> send(Request const& request, BodySink const& sink) const;

private:
    Result<Response, HttpError> exchange(Request const& request, BodySink const* sink) const;
    explicit HttpClient(ClientConfig config) : config_(std::move(config)) {}
    ClientConfig config_;
};

}  // namespace corbelwick::platform::http
