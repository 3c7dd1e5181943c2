#pragma once
// The named changes of the update state. Each is one mutation of the state record,
// applied with Service::change, which runs it under the state lock, raises the revision
// by one and publishes the result:
//
//   change(changes::begin_operation(operation.id));
//
// A change touches only the fields its comment names.

#include "updater/package/package.hpp"
#include "updater/policy/preferences.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corbelwick::updater::service {

struct Inner;
using Mutation = std::function<void(Inner&)>;

namespace changes {

// `operationId` = the ID, progress back to 0 of unknown: a download starts.
Mutation begin_operation(std::string operation_id);
// `operationId` = null.
Mutation end_operation();
// `downloadedBytes` = 0, `totalBytes` = null: a download attempt starts over.
Mutation reset_progress();
// `downloadedBytes` and `totalBytes` = what the download has received and announced.
Mutation report_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total);
// `lastChecked` = `now` (Unix seconds).
Mutation mark_checked(std::uint64_t now);
// Nothing: publishes what its caller changed directly under the state lock.
Mutation touch();
// `operationId` and `error` = null. If `cancel` is set by now (read under the state
// lock, so a cancellation that came after the last attempt still counts): `status` =
// "available" and the package is dropped. Otherwise the package becomes the held
// candidate's (dropped when none is held), `downloadedBytes` = its size, `status` =
// "ready".
Mutation finish_download(std::shared_ptr<package::VerifiedPackage const> package, std::atomic<bool> const& cancel);
// `candidate` = a new one of the three without a package (replacing any held one with
// its package); `candidateId`, `version`, `notes` from it; progress back to 0 of
// unknown. `status` is left as it is.
Mutation set_candidate(package::Release release, std::string id, std::string identity);
// `preferences` = the given ones.
Mutation replace_preferences(preferences::Preferences preferences);
// The pending save is dropped (an install still waiting on it sees its channel closed);
// `operationId` = null.
Mutation end_save_wait();
// `candidate`, `candidateId` and `version` = none; `notes` stays as it was.
Mutation clear_candidate();
// `operationId` = the ID, nothing else: an install starts.
Mutation set_operation(std::string operation_id);

}  // namespace changes
}  // namespace corbelwick::updater::service
