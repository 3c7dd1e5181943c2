#include "shell/link/local_bridge.hpp"

#include <memory>
#include <string>

#include "local_host/local_host.hpp"
#include "remote_host/enrolment/local_bridge_texts.hpp"
#include "shell/link/local_host_status.hpp"
#include "remote_host/remote_host.hpp"
#include "remote_host/link/remote_status.hpp"

namespace corbelwick::local_bridge {
namespace {

using remote_host::RemoteHost;
using remote_host::RemoteStatus;

// Runs `flow` while holding an admission lease of the remote host's local host; the lease
// ends as soon as the flow returns, whatever it answers. An update that drains the host
// refuses the command with the bare code instead.
template <class Flow>
Answer admitted(RemoteHost& remote, Flow&& flow) {
    auto lease = remote.host()->admission().enter();
    if (!lease) return std::move(lease).error();
    return flow();
}

}  // namespace

LocalBridge::LocalBridge(shell::StateRegistry const& state, remote_host::EnrolmentServices enrolment,
                         platform::FolderPicker& picker)
    : state_(state), enrolment_(std::move(enrolment)), picker_(picker) {}

Answer LocalBridge::local_host_status() const {
    auto remote = state_.find<RemoteHost>();
    RemoteStatus status = remote ? remote->status() : RemoteStatus{};
    return to_json(LocalHostStatus::of(status, state_.contains<local_host::LocalHost>()));
}

Answer LocalBridge::disconnect_local_host() const {
    auto remote = state_.find<RemoteHost>();
    if (!remote) return Error(text::unsupported_platform_explained);
    remote->disconnect();
    return nlohmann::ordered_json(nullptr);
}

Answer LocalBridge::enable_local_host(std::string_view ticket) const {
    auto remote = state_.find<RemoteHost>();
    if (!remote) return Error(text::unsupported_platform_explained);
    return admitted(*remote, [&]() -> Answer {
        auto status = TRY(remote->enroll(enrolment_, ticket));
        return remote_host::remote_status_json(status);
    });
}

Answer LocalBridge::authenticate_local_host(std::string_view ticket, std::string_view user_id) const {
    auto remote = state_.find<RemoteHost>();
    if (!remote) return Error(text::unsupported_platform);
    return admitted(*remote, [&]() -> Answer { return nlohmann::ordered_json(TRY(remote->authenticate(enrolment_, ticket, user_id))); });
}

Answer LocalBridge::choose_folder(std::string_view ticket, std::string_view user_id) const {
    auto remote = state_.find<RemoteHost>();
    if (!remote) return Error(text::unsupported_platform);
    // The lease is held while the dialog is open: an update waits for the user's choice.
    return admitted(*remote, [&]() -> Answer {
        return nlohmann::ordered_json(TRY(remote->choose_folder(enrolment_, picker_, ticket, user_id)));
    });
}

}  // namespace corbelwick::local_bridge
