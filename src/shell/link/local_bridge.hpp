#pragma once
// The page's commands for the remote host link: read its status, disconnect it, enable
// (enrol) this computer, authenticate it for an account, and choose a working folder
// (under two command names that run the same flow).
//
// The shell admits the calling page before a command runs (the main window on a
// dashboard page of the trusted origin). The remote host and the local host are looked up in the application
// state at each call, so the commands can be registered before the setup routine
// creates them. The enabling, authenticating and folder commands each hold an admission
// lease of the local host while they work, so an update waits for them.
//
// Threads: `local_host_status` and `disconnect_local_host` return at once and may run on
// the main thread. The other commands block on HTTP, the key store and the folder
// dialog: run them on a command thread, never on the main thread (the dialog needs its
// loop). Nothing serialises them; the remote host reconciles concurrent flows through
// its generation counter.

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "platform/folder_picker.hpp"
#include "shell/state/state_registry.hpp"
#include "remote_host/enrolment/enrolment.hpp"
#include "shell/link/local_host_status.hpp"

namespace corbelwick::local_bridge {

// Answers keep their members in the order the page is promised.
using Answer = Result<nlohmann::ordered_json>;

class LocalBridge {
public:
    // `state` holds the shared RemoteHost and LocalHost once setup has registered them;
    // it and `picker` outlive the bridge. `enrolment` serves every flow (its key store is
    // the remote host's keychain service).
    LocalBridge(shell::StateRegistry const& state, remote_host::EnrolmentServices enrolment,
                platform::FolderPicker& picker);

    // The LocalHostStatus of the registered remote host (a fresh status without one).
    Answer local_host_status() const;
    // Stops the link (running commands are told to stop); null. Takes no lease and does
    // not wait for the socket to close.
    Answer disconnect_local_host() const;
    // Enrols this computer with the ticket; the link's status.
    Answer enable_local_host(std::string_view ticket) const;
    // Authenticates this computer for the account; the service's native-session answer,
    // or {"needsProof":true} when it had to enrol.
    Answer authenticate_local_host(std::string_view ticket, std::string_view user_id) const;
    // `choose_local_folder` and `choose_working_directory`: the service's answer to the
    // registration of the folder the user picked.
    Answer choose_folder(std::string_view ticket, std::string_view user_id) const;

private:
    shell::StateRegistry const& state_;
    remote_host::EnrolmentServices enrolment_;
    platform::FolderPicker& picker_;
};

}  // namespace corbelwick::local_bridge
