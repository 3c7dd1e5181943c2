#include "platform/http/http_client.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "common/json.hpp"
#include "common/url/url.hpp"
#include "platform/http/compiled_roots.hpp"
#include "platform/http/curl_failure.hpp"
#include "platform/http/proxy_settings.hpp"

namespace corbelwick::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's process-wide set-up is not thread-safe; it runs once, before the first handle.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

// A control character in a value would end the header early or smuggle another one.
bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

HttpError builder_error(std::string const& url, std::string cause) {
    HttpError error{ErrorChain(with_url(http_error_text::kBuilder, url)), false};
    error.chain.caused_by(std::move(cause));
    return error;
}

HttpError redirect_error(std::string const& url, std::string cause) {
    HttpError error{ErrorChain(with_url(http_error_text::kRedirect, url)), false};
    error.chain.caused_by(std::move(cause));
    return error;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one transfer fill in.
struct Transfer {
    std::size_t max_body = 0;
    std::string body;
    unsigned status = 0;
    std::vector<Header> headers;
    bool answer_started = false;
    bool body_too_large = false;
    // Streaming: the sink, whether it has been given this answer's head, and whether it
    // (or its stop question) ended the exchange.
    BodySink const* sink = nullptr;
    bool follow_redirects = true;
    bool head_given = false;
    bool stopped = false;
};

bool header_present(std::vector<Header> const& headers, std::string_view lowered_name) {
    return std::any_of(headers.begin(), headers.end(), [&](Header const& h) { return h.name == lowered_name; });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer.sink) {
        if (!transfer.head_given) return bytes;  // the body of a redirect being followed
        bool go_on = !transfer.sink->piece || transfer.sink->piece(std::string_view(data, bytes));
        if (go_on && transfer.sink->stop) go_on = !transfer.sink->stop();
        if (!go_on) {
            transfer.stopped = true;
            return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
        }
        return bytes;
    }
    if (bytes > transfer.max_body - transfer.body.size()) {
        transfer.body_too_large = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    transfer.body.append(data, bytes);
    return bytes;
}

// The end of an answer's headers: a streaming caller learns the head of the final one.
bool headers_complete(Transfer& transfer) {
    if (!transfer.sink || transfer.status < 200) return true;  // an interim 1xx answer
    if (transfer.follow_redirects && is_redirect(transfer.status) && header_present(transfer.headers, "location"))
        return true;
    transfer.head_given = true;
    Response head;
    head.status = transfer.status;
    head.headers = transfer.headers;
    if (transfer.sink->head && !transfer.sink->head(head)) {
        transfer.stopped = true;
        return false;
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return headers_complete(transfer) ? bytes : 0;
    if (line.starts_with("HTTP/")) {
        // A new answer (an interim 1xx one came before): only the last one's headers count.
        transfer.answer_started = true;
        transfer.headers.clear();
        transfer.status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                transfer.status = static_cast<unsigned>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
        }
        return bytes;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bytes;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.headers.push_back({lower(line.substr(0, colon)), std::string(value)});
    return bytes;
}

// libcurl asks this about once a second even while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.sink && transfer.sink->stop && transfer.sink->stop()) {
        transfer.stopped = true;
        return 1;  // makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// How long a transfer that can be stopped waits for its socket before it asks again.
constexpr int kStopPollMs = 20;

// Runs the transfer. One that the caller can stop runs on a multi handle whose wait is
// cut every few milliseconds to ask, so a stop takes effect at once, also while the
// peer sends nothing (libcurl's own progress callback comes about once a second then).
CURLcode run_transfer(CURL* handle, Transfer& transfer) {
    if (!transfer.sink || !transfer.sink->stop) return curl_easy_perform(handle);
    Multi multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            result = message->data.result;
            done = true;
        }
        if (done) break;
        if (transfer.stopped || transfer.sink->stop()) {
            transfer.stopped = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, kStopPollMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi.get(), handle);
    return result;
}

struct Hop {
    std::string method;
    Url url;
    std::vector<Header> headers;
    std::optional<std::string> body;
};

// Headers that carry the caller's identity go only to the origin they were meant for.
bool is_sensitive(std::string_view name) {
    auto lowered = lower(name);
    return lowered == "authorization" || lowered == "cookie" || lowered == "proxy-authorization" ||
           lowered == "www-authenticate";
}

bool is_content_header(std::string_view name) {
    auto lowered = lower(name);
    return lowered == "content-type" || lowered == "content-length" || lowered == "content-encoding" ||
           lowered == "transfer-encoding";
}

}  // namespace

Request Request::post_json(std::string url, nlohmann::json const& body) {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = write_canonical_json(body);
    return request;
}

Request& Request::bearer(std::string_view token) {
    headers.push_back({"Authorization", "Bearer " + std::string(token)});
    return *this;
}

std::optional<std::string> Response::header(std::string_view name) const {
    auto wanted = lower(name);
    for (auto const& header : headers)
        if (header.name == wanted) return header.value;
    return std::nullopt;
}

Result<nlohmann::json, HttpError> Response::json() const {
    auto parsed = parse_json_capped(body);
    if (!parsed) {
        HttpError error{ErrorChain(http_error_text::kDecode), false};
        error.chain.caused_by(parsed.error().message);
        return error;
    }
    return std::move(*parsed);
}

Result<HttpClient, HttpError> HttpClient::build(ClientConfig config) {
    if (config.timeout.count() <= 0) return builder_error("", "the time-out must be positive");
    if (config.trust_roots_pem && config.trust_roots_pem->empty()) return builder_error("", "no trusted root certificates");
    if (config.max_response_bytes == 0) return builder_error("", "the response size limit must be positive");
    if (!config.environment) config.environment = system_environment();
    init_curl_once();
    return HttpClient(std::move(config));
}

namespace {

class Exchange {
public:
    Exchange(ClientConfig const& config, Clock::time_point deadline, BodySink const* sink)
        : config_(config), deadline_(deadline), sink_(sink) {}

    Result<Response, HttpError> perform(Easy& easy, Hop const& hop) {
        std::string url = hop.url.serialize(true);
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (remaining.count() <= 0) {
            HttpError error{ErrorChain(with_url(http_error_text::kSend, url)), true};
            error.chain.caused_by(http_error_text::kTimedOut, IoErrorKind::timed_out);
            return error;
        }
        CURL* handle = easy.get();
        curl_easy_reset(handle);

        HeaderList headers;
        bool has_content_type = false;
        for (auto const& header : hop.headers) {
            if (lower(header.name) == "content-type") has_content_type = true;
            std::string line = header.name + ": " + header.value;
            if (header.value.empty()) line = header.name + ";";  // libcurl's form of an empty value
            auto* appended = curl_slist_append(headers.get(), line.c_str());
            if (!appended) return builder_error(url, "out of memory");
            headers.release();
            headers.reset(appended);
        }
        // libcurl would otherwise wait for "100 Continue" before a large body, and label
        // a body without a type as a form.
        for (char const* line : {"Expect:", has_content_type || !hop.body ? nullptr : "Content-Type:"}) {
            if (!line) continue;
            auto* appended = curl_slist_append(headers.get(), line);
            if (!appended) return builder_error(url, "out of memory");
            headers.release();
            headers.reset(appended);
        }

        Transfer transfer;
        transfer.max_body = config_.max_response_bytes;
        transfer.sink = sink_;
        transfer.follow_redirects = config_.follow_redirects;
        char detail[CURL_ERROR_SIZE] = {0};
        // Both sources outlive the handle: the configuration is the client's, the
        // compiled-in bundle is static.
        std::string_view roots = config_.trust_roots_pem ? std::string_view(*config_.trust_roots_pem) : compiled_in_roots();
        curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
        auto proxy = proxy_settings(config_.environment);

        bool ok = true;
        auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        set(CURLOPT_ERRORBUFFER, detail);
        // Only the configured roots: libcurl's built-in CA file and directory stay unused.
        set(CURLOPT_CAINFO, static_cast<char const*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<char const*>(nullptr));
        set(CURLOPT_CAINFO_BLOB, &roots_blob);
        set(CURLOPT_PROXY_CAINFO, static_cast<char const*>(nullptr));
        set(CURLOPT_PROXY_CAPATH, static_cast<char const*>(nullptr));
        set(CURLOPT_PROXY_CAINFO_BLOB, &roots_blob);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // Set even when empty: libcurl would otherwise read the process environment itself.
        set(CURLOPT_PROXY, proxy.proxy.c_str());
        set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_HTTPHEADER, headers.get());
        set(CURLOPT_WRITEFUNCTION, on_body);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
        set(CURLOPT_HEADERFUNCTION, on_header);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
        if (sink_) {
            set(CURLOPT_NOPROGRESS, 0L);
            set(CURLOPT_XFERINFOFUNCTION, on_progress);
            set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
        } else {
            set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(config_.max_response_bytes));
        }
        if (config_.read_timeout) {
            // Less than one byte a second for the whole period counts as receiving nothing.
            set(CURLOPT_LOW_SPEED_LIMIT, 1L);
            set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(config_.read_timeout->count()));
        }
        if (hop.method == "GET") {
            set(CURLOPT_HTTPGET, 1L);
        } else if (hop.method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else {
            if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
            if (hop.body || hop.method == "POST") {
                set(CURLOPT_POST, 1L);
                set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body ? hop.body->size() : 0));
                set(CURLOPT_POSTFIELDS, hop.body ? hop.body->data() : "");
            }
        }
        if (!ok) return builder_error(url, "the HTTP library refused an option");

        CURLcode code = run_transfer(handle, transfer);
        if (code != CURLE_OK) {
            TransferFailure failure;
            failure.code = code;
            failure.detail = detail;
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &failure.os_errno);
            failure.url = url;
            failure.answer_started = transfer.answer_started;
            failure.body_too_large = transfer.body_too_large;
            failure.stopped = transfer.stopped;
            failure.max_body = config_.max_response_bytes;
            return transfer_error(failure);
        }
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        Response response;
        response.status = static_cast<unsigned>(status);
        response.url = hop.url.href();
        response.headers = std::move(transfer.headers);
        response.body = std::move(transfer.body);
        return response;
    }

private:
    ClientConfig const& config_;
    Clock::time_point deadline_;
    BodySink const* sink_;
};

}  // namespace

Result<Response, HttpError> HttpClient::send(Request const& request) const { return exchange(request, nullptr); }

Result<Response, HttpError> HttpClient::send(Request const& request, BodySink const& sink) const {
    return exchange(request, &sink);
}

Result<Response, HttpError> HttpClient::exchange(Request const& request, BodySink const* sink) const {
    auto parsed = Url::parse(request.url);
    if (!parsed) return builder_error(request.url, parsed.error().message);
    // Tokens and tickets travel only encrypted: nothing but https is ever contacted.
    if (parsed->scheme() != "https") return builder_error(request.url, "URL scheme is not allowed");
    for (auto const& header : request.headers) {
        if (!valid_header_name(header.name)) return builder_error("", "invalid HTTP header name");
        if (!valid_header_value(header.value)) return builder_error("", "failed to parse header value");
    }
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), is_token_char))
        return builder_error(request.url, "invalid HTTP method");

    Easy easy(curl_easy_init());
    if (!easy) return builder_error(request.url, "the HTTP library could not start a transfer");
    Exchange exchange(config_, Clock::now() + config_.timeout, sink);
    Hop hop{request.method, std::move(*parsed), request.headers, request.body};
    for (unsigned redirects = 0;; ++redirects) {
        auto response = TRY(exchange.perform(easy, hop));
        auto location = response.header("location");
        if (!config_.follow_redirects || !is_redirect(response.status) || !location) return response;
        auto target = Url::parse(*location, &hop.url);
        if (!target) return response;  // a Location that is no URL: the answer stands as it is
        if (redirects >= config_.max_redirects) return redirect_error(target->href(), "too many redirects");
        if (target->scheme() != "https") return redirect_error(target->href(), "URL scheme is not allowed");
        if (response.status == 301 || response.status == 302 || response.status == 303) {
            if (hop.method != "HEAD") hop.method = "GET";
            hop.body.reset();
            std::erase_if(hop.headers, [](Header const& header) { return is_content_header(header.name); });
        }
        if (!target->origin().same_origin(hop.url.origin()))
            std::erase_if(hop.headers, [](Header const& header) { return is_sensitive(header.name); });
        hop.url = std::move(*target);
    }
}

}  // namespace corbelwick::platform::http
