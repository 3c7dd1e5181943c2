#include "updater/network/manifest_fetch.hpp"

#include "common/json.hpp"
#include "platform/http/http_client.hpp"
#include "updater/policy/policy.hpp"
#include "updater/network/retry_after.hpp"

#include <string>

namespace corbelwick::updater::network {
namespace {

namespace http = platform::http;

bool retryable_status(unsigned status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

Failure status_failure(http::Response const& head, Clock const& clock) {
    Failure failure;
    failure.kind = kinds::kHttp;
    failure.http_status = static_cast<std::uint16_t>(head.status);
    if (auto value = head.header("retry-after")) failure.retry_after = parse_retry_after(*value, clock.wall_now());
    if (head.status == 404) {
        failure.code = std::string(codes::UPDATE_CHANNEL_UNAVAILABLE);
    } else {
        failure.code = "UPDATE_HTTP_" + std::to_string(head.status);
        failure.retryable = retryable_status(head.status);
    }
    return failure;
}

}  // namespace

Result<nlohmann::json, Failure> fetch_manifest(ManifestSource const& source, policy::Channel channel,
                                               AttemptContext const& context) {
    http::ClientConfig config;
    config.timeout = kManifestRequestTimeout;
    config.trust_roots_pem = source.trust_roots_pem;
    config.follow_redirects = false;
    config.environment = source.environment;
    // A fresh client per attempt, so no connection is reused between attempts.
    auto client = http::HttpClient::build(std::move(config));
    if (!client) return Failure::transport(client.error().chain, client.error().timeout);

    http::Request request;
    request.method = "GET";
    request.url = policy::endpoint(channel, source.origin);
    request.headers = {{"Cache-Control", "no-cache"}};

    std::optional<http::Response> head;
    std::string body;
    bool too_large = false;
    http::BodySink sink{
        [&](http::Response const& answer) {
            head = answer;
            return answer.status == 200;  // other statuses need only their head
        },
        [&](std::string_view piece) {
            if (piece.size() > kMaxManifestBytes - body.size()) {
                too_large = true;
                return false;
            }
            body.append(piece);
            return true;
        },
        [&] { return context.should_stop(); }};
    auto response = client->send(request, sink);

    if (too_large) return Failure::terminal(codes::UPDATE_MANIFEST_TOO_LARGE);
    if (head && head->status != 200) return status_failure(*head, context.services().clock);
    if (!response) return Failure::transport(response.error().chain, response.error().timeout);
    if (response->status != 200) return status_failure(*response, context.services().clock);

    auto manifest = parse_json_capped(body);
    if (!manifest) return Failure::terminal(policy::codes::INVALID_UPDATE_MANIFEST);
    if (auto valid = policy::validate(*manifest, channel, source.origin); !valid)
        return Failure::of(valid.error());
    if (auto on = policy::active(*manifest); !on) return Failure::of(on.error());
    return std::move(*manifest);
}

Result<nlohmann::json, Failure> fetch_manifest_with_retries(ManifestSource const& source, policy::Channel channel,
                                                            Operation const& operation, Journal* journal,
                                                            std::atomic<bool> const* cancel,
                                                            RunnerServices const& services) {
    RequestPolicy policy{kManifestRequestTimeout, kManifestBaseDelay, kManifestAttempts, journal, operation,
                         phases::kMetadata, cancel};
    return run<nlohmann::json>(policy, services, [&](AttemptContext const& context) {
        return fetch_manifest(source, channel, context);
    });
}

}  // namespace corbelwick::updater::network
