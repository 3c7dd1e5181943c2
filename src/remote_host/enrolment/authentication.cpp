// RemoteHost::authenticate: proves to the service that this computer holds the device
// credentials of one account, enrolling first when it holds none.

#include <filesystem>

#include "common/utf8.hpp"
#include "platform/http/status_reason.hpp"
#include "platform/system/computer_name.hpp"
#include "remote_host/enrolment/enrolment.hpp"
#include "remote_host/remote_host.hpp"

namespace corbelwick::remote_host {
namespace {

using platform::http::HttpClient;
using platform::http::Request;

// The stored bytes of the credentials to use, or nullopt when there are none. A lookup
// that fails is an error, never "none": enrolling then would spend the ticket on a
// second device for an account that already has one.
Result<std::optional<std::string>> saved_credentials(platform::KeyStore& key_store, std::string_view user_id) {
    auto own = key_store.read(credentials_account(user_id));
    if (!own) return Error(enrolment_text::kKeychainAccessFailed + own.error().message);
    if (*own) return std::move(*own);

    auto legacy = key_store.read(kLegacyCredentialsAccount);
    if (!legacy) return Error(enrolment_text::kKeychainAccessFailed + legacy.error().message);
    if (!*legacy) return std::optional<std::string>();
    auto credentials = read_credentials(**legacy);
    if (!credentials) return Error(enrolment_text::kInvalidLegacyCredentials);
    // The older single item may belong to another account: it is never used for this one.
    if (credentials->user_id != user_id) return std::optional<std::string>();
    return std::move(*legacy);
}

}  // namespace

Result<nlohmann::json> RemoteHost::authenticate(EnrolmentServices const& services, std::string_view ticket,
                                                std::string_view user_id) {
    auto current = status();
    if (current.device_id && (!current.user_id || *current.user_id != user_id)) disconnect();
    // Recorded after that disconnect, which is therefore no cancellation of this call.
    std::uint64_t const own_generation = generation();

    auto data = TRY(saved_credentials(*services.key_store, user_id));
    if (!data) {
        TRY(enroll(services, ticket));
        return nlohmann::json{{"needsProof", true}};
    }
    auto credentials = read_credentials(*data);
    if (!credentials) return Error(enrolment_text::kInvalidDeviceCredentials);

    auto client = HttpClient::build(services.http);
    if (!client) return Error(client.error().text());
    std::string workspace_base = host()->workspace_base().native();
    if (!is_valid_utf8(workspace_base)) return Error(enrolment_text::kPathNotUtf8);
    auto name = TRY(services.computer_name ? services.computer_name() : platform::computer_name());
    // The client refuses a base that is not https and a token that would break the
    // header before anything is sent.
    auto request = Request::post_json(
        api_url(credentials->api_base, "/v1/local-devices/native-session"),
        nlohmann::json{{"ticket", std::string(ticket)}, {"workspaceBase", workspace_base}, {"name", name}});
    request.bearer(credentials->token);

    auto response = client->send(request);
    if (!response) return Error(response.error().text());
    if (!response->success()) {
        disconnect();
        return Error(enrolment_text::kIdentityRejected + platform::http::status_text(response->status));
    }
    auto answer = response->json();
    if (!answer) return Error(answer.error().text());

    // Saved again under the account inside the credentials: credentials found in the
    // older single item are thereby copied to their own item (the older one stays).
    auto stored = services.key_store->store(credentials_account(credentials->user_id), *data);
    if (!stored) return stored.error();

    if (generation() != own_generation) return Error(enrolment_text::kAuthenticationCancelled);
    if (!status().device_id && !start_if_generation(std::move(*credentials), own_generation))
        return Error(enrolment_text::kAuthenticationCancelled);
    return std::move(*answer);
}

}  // namespace corbelwick::remote_host
