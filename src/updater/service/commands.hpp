#pragma once
// The page's nine update commands, each one operation of the service. The shell admits
// the calling window before any of them runs (it owns windows and origins). None waits
// for network work: a check, download or install runs as a task holding the busy permit,
// and its outcome reaches the page only through the update state.

#include "common/result.hpp"
#include "updater/policy/channel.hpp"
#include "updater/service/service.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace corbelwick::updater::commands {

// A JSON value for the page (null for none), or an error text.
using Answer = Result<nlohmann::ordered_json>;

// The flows a page starts and leaves running: check_for_updates, download_update and
// install_update.
enum class UpdateOperation { check, download, install };

// Takes the busy permit or answers "UPDATE_BUSY", spawns the operation and answers null
// at once. A check takes no candidate. An operation's error goes to Service::fail.
Answer start(service::Service& service, UpdateOperation operation, std::optional<std::string> const& candidate_id);
// cancel_update_download and cancel_update_install.
Answer cancel_update_download(service::Service& service, std::string const& operation_id);
Answer acknowledge_update_save(service::Service& service, std::string const& operation_id,
                               std::optional<std::string> const& error);
Answer set_update_preferences(service::Service& service, policy::Channel channel, bool auto_check,
                              bool auto_download);
Answer snooze_update(service::Service& service, std::string const& candidate_id);
// The Snapshot object, keys in their fixed order.
Answer get_update_state(service::Service& service);

// The operation as the task runs it: the flow, then Service::fail with its error text.
// The permit is released by the caller afterwards.
void run_operation(service::Service& service, UpdateOperation operation, std::string const& candidate_id);

}  // namespace corbelwick::updater::commands
