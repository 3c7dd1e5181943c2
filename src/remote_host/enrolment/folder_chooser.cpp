// RemoteHost::choose_folder: grants a folder the user picks to the running link's account
// and registers it with the service.
//
// The dialog can stay open for minutes, and meanwhile the user may disconnect or another
// account may take over. So the flow records the link generation before the dialog and
// grants nothing when it changed: a folder is only ever granted to the account, and
// registered with the device, that the user saw when they picked it.

#include <exception>
#include <optional>
#include <string>

#include "common/utf8.hpp"
#include "platform/folder_picker.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/status_reason.hpp"
#include "remote_host/enrolment/enrolment.hpp"
#include "remote_host/enrolment/local_bridge_texts.hpp"
#include "remote_host/remote_host.hpp"

namespace corbelwick::remote_host {
namespace {

using platform::http::HttpClient;
using platform::http::Request;
namespace text = local_bridge::text;

bool needs_proof(nlohmann::json const& answer) {
    if (!answer.is_object()) return false;
    auto found = answer.find("needsProof");
    return found != answer.end() && found->is_boolean() && found->get<bool>();
}

// The picker's answer as an absolute path, or the text the page gets. The picker runs
// here, on the command's own blocking thread: handing it to another pool thread and
// waiting would only add a way to run out of threads.
Result<std::string> ask_for_folder(platform::FolderPicker& picker) {
    Result<std::optional<std::string>> chosen = std::optional<std::string>();
    try {
        chosen = picker.choose_folder(text::folder_prompt);
    } catch (std::exception const& failure) {
        return Error(text::selection_task_failed + std::string(failure.what()));
    } catch (...) {
        return Error(text::selection_task_failed + std::string("unknown exception"));
    }
    if (!chosen) return Error(chosen.error().message);
    if (!*chosen) return Error(text::selection_cancelled);
    std::string path = std::move(**chosen);
    // The path is granted exactly as the file system spells it (no trimming: a name may
    // end in a blank). A relative path would be resolved against our own working
    // directory, which is not what the user picked.
    if (!is_valid_utf8(path) || path.empty() || path.front() != '/') return Error(text::invalid_folder_path);
    return path;
}

Result<nlohmann::json> register_with_service(EnrolmentServices const& services, Credentials const& credentials,
                                             nlohmann::json const& folder) {
    auto config = services.http;
    config.timeout = services.folder_registration_timeout;
    auto client = HttpClient::build(std::move(config));
    if (!client) return Error(client.error().text());
    auto request = Request::post_json(api_url(credentials.api_base, "/v1/local-devices/folders/register"), folder);
    request.bearer(credentials.token);

    auto response = client->send(request);
    if (!response) return Error(response.error().text());
    if (!response->success()) return Error(text::registration_failed + platform::http::status_text(response->status));
    auto answer = response->json();
    if (!answer) return Error(answer.error().text());
    return std::move(*answer);
}

}  // namespace

Result<nlohmann::json> RemoteHost::choose_folder(EnrolmentServices const& services, platform::FolderPicker& picker,
                                                 std::string_view ticket, std::string_view user_id) {
    // An authentication that had to enrol leaves a link whose identity the service has
    // not yet proven: no dialog for it.
    auto authenticated = TRY(authenticate(services, ticket, user_id));
    if (needs_proof(authenticated) || status().user_id != user_id)
        return Error(text::authenticate_current_account);

    std::uint64_t const own_generation = generation();
    auto const asking = status().user_id;
    if (!asking) return Error(text::authenticate_account_first);

    auto item = services.key_store->read(credentials_account(*asking));
    if (!item) return Error(item.error().message);
    if (!*item) return Error(text::credentials_item_not_found);
    auto credentials = read_credentials(**item);
    // Credentials saved under this account that name another one would grant the folder
    // to that account: refused like unreadable ones.
    if (!credentials || credentials->user_id != *asking) return Error(text::invalid_device_credentials);
    if (status().device_id != credentials->id) return Error(text::authenticate_this_computer);

    auto path = TRY(ask_for_folder(picker));

    if (generation() != own_generation || status().user_id != user_id)
        return Error(text::cancelled_after_account_change);

    auto folder = host()->register_folder(credentials->user_id, path);
    if (!folder) return Error(folder.error().text());
    // The local grant stays when the registration fails: the service may have recorded
    // it before the answer was lost, and a grant the service never names is never used.
    return register_with_service(services, *credentials, *folder);
}

}  // namespace corbelwick::remote_host
