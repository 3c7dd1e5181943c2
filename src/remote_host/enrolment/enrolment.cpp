// RemoteHost::enroll: turns a one-time ticket into device credentials and a running link.

#include "remote_host/enrolment/enrolment.hpp"

#include "common/url/url.hpp"
#include "platform/http/status_reason.hpp"
#include "platform/system/computer_name.hpp"
#include "remote_host/remote_host.hpp"

namespace corbelwick::remote_host {
namespace {

using platform::http::HttpClient;
using platform::http::Request;

Result<std::string> name_of_this_computer(EnrolmentServices const& services) {
    return services.computer_name ? services.computer_name() : platform::computer_name();
}

// A member that is absent, null or not a string is missing; an answer that is not an
// object has none.
std::optional<std::string> string_member(nlohmann::json const& answer, char const* key) {
    if (!answer.is_object()) return std::nullopt;
    auto found = answer.find(key);
    if (found == answer.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

Result<RemoteStatus> RemoteHost::enroll(EnrolmentServices const& services, std::string_view ticket) {
    // Recorded before the device check: a start or disconnect from here on cancels the
    // enrolment instead of being undone, even one that lands right after the check.
    std::uint64_t const own_generation = generation();
    if (status().device_id) return Error(enrolment_text::kAlreadyEnrolled);

    std::string base = choose_api_base(services);
    auto parsed = Url::parse(base);
    if (!parsed) return parsed.error();
    if (parsed->scheme() != "https") return Error(enrolment_text::kHttpsRequired);

    auto client = HttpClient::build(services.http);
    if (!client) return Error(client.error().text());
    auto name = TRY(name_of_this_computer(services));
    auto request = Request::post_json(api_url(base, "/v1/local-devices/claim"),
                                      nlohmann::json{{"ticket", std::string(ticket)}, {"name", name}});

    // The claim spends the ticket and makes the service register a device whose token
    // only this answer carries: a key store that cannot keep it (no Secret Service, or
    // its unlock prompt dismissed) fails now, before a device is registered for nothing.
    auto ready = services.key_store->prepare_store();
    if (!ready) return Error(enrolment_text::kKeychainEnrollmentFailed + ready.error().message);

    auto response = client->send(request);
    if (!response) return Error(response.error().text());
    if (!response->success())
        return Error(enrolment_text::kEnrollmentRejected + platform::http::status_text(response->status));
    auto answer = response->json();
    if (!answer) return Error(answer.error().text());

    auto id = string_member(*answer, "id");
    if (!id) return Error(enrolment_text::kMissingDeviceId);
    auto user_id = string_member(*answer, "userId");
    if (!user_id) return Error(enrolment_text::kMissingOwner);
    auto token = string_member(*answer, "token");
    if (!token) return Error(enrolment_text::kMissingCredential);
    Credentials credentials{*id, *user_id, *token, base};

    auto stored = services.key_store->store(credentials_account(credentials.user_id), write_credentials(credentials));
    if (!stored) return Error(enrolment_text::kKeychainEnrollmentFailed + stored.error().message);

    // The item stays even when cancelled: the ticket is spent, the credentials are real.
    if (!start_if_generation(std::move(credentials), own_generation)) return Error(enrolment_text::kEnrollmentCancelled);
    return status();
}

}  // namespace corbelwick::remote_host
