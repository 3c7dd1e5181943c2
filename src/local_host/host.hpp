#pragma once
// The local host as the remote host link uses it: admit a call, run it through the
// journal, cancel it, stop what runs when the link goes down; and for enrolment, where
// private workspaces are made and the grant of a folder the user picked. LocalHost
// implements it; the link's tests put their one fake in its place (to hold, count or
// answer calls), so the link's own code never asks whether it is being tested.
//
// Thread-safety: every operation may be called from any thread. dispatch and
// register_folder block (database, files, commands): call them on a blocking thread.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_host/actions/action_table.hpp"
#include "local_host/admission.hpp"
#include "local_host/host_error.hpp"
#include "local_host/host_texts.hpp"
#include "local_host/invocation.hpp"

namespace corbelwick::local_host {

class Host {
public:
    virtual ~Host() = default;

    // The admission gate: a Lease for each call before it is accepted, held until its
    // answer is delivered.
    virtual Admission const& admission() const = 0;

    // Runs the call at most once, through the journal under the rule of `action` (the
    // row of call.action, which the caller looked up once). A call whose ID was
    // cancelled is refused first, before the journal, with cancelled_before_execution();
    // a repeat gets the stored answer.
    virtual HostResult<Answer> dispatch(Action const& action, Invocation const& call) = 0;

    // Records `id` as cancelled, so that its call is refused when it comes to run, and
    // asks its running command or search to stop.
    virtual void cancel_invocation(std::string_view id) = 0;
    // Asks every running command and search to stop (the link went down).
    virtual void stop_running_operations() = 0;

    // The directory the private workspaces are made in (the service is told it).
    virtual std::filesystem::path workspace_base() const = 0;
    // Records a grant of `path` (a real directory) for `owner`, answered as
    // {"id", "name", "path"}.
    virtual HostResult<nlohmann::json> register_folder(std::string_view owner, std::filesystem::path const& path) = 0;
};

// Dispatch's refusal of a call whose ID was cancelled before it ran; nothing of the call
// is recorded.
inline HostError cancelled_before_execution() {
    return HostError(codes::CALL_CANCELLED, texts::kCancelledBeforeExecution);
}
// A stopped search is "CALL_CANCELLED" too, but it ran: only this refusal means it never did.
inline bool is_cancelled_before_execution(HostError const& error) {
    return error.code == codes::CALL_CANCELLED && error.message == texts::kCancelledBeforeExecution;
}

}  // namespace corbelwick::local_host
