#pragma once
// RemoteHost: the application-wide state of the link between this computer and the
// service. Created once at start-up around the shared local host; owns the status the page
// reads, and the stop flag and generation counter that tell every background flow whether
// it is still wanted.
//
// Thread-safety: every method may be called from any thread and returns at once. The
// status lock is held only for one copy or assignment; the stop flag and the generation
// are atomics.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "local_host/host.hpp"
#include "remote_host/link/credentials.hpp"
#include "remote_host/link/link_options.hpp"
#include "remote_host/link/remote_status.hpp"

namespace corbelwick::platform {
class FolderPicker;
}

namespace corbelwick::runtime {
class Runtime;
}

namespace corbelwick::remote_host {

struct LinkState;
struct EnrolmentServices;

class RemoteHost {
public:
    // Builds the remote host around an open local host (a LocalHost, whose journal
    // LocalHost::open has readied): initial status, not stopped, generation 0. Its flows run on `runtime`
    // (the link loop and the invocation pool), which must outlive the remote host: the
    // flows still queued there end with it. Fails when the device socket's TLS settings
    // cannot be made.
    static Result<std::shared_ptr<RemoteHost>> create(std::shared_ptr<local_host::Host> host,
                                                      runtime::Runtime& runtime, std::string keychain_service,
                                                      LinkOptions options = {});

    // Disconnects; the flows notice it by themselves.
    ~RemoteHost();
    RemoteHost(RemoteHost const&) = delete;
    RemoteHost& operator=(RemoteHost const&) = delete;

    std::string const& keychain_service() const { return keychain_service_; }
    std::shared_ptr<local_host::Host> const& host() const;

    // Raises the generation, clears the stop flag, shows the credentials' device and user
    // IDs in the status and spawns the reconnect loop for the new generation.
    void start(Credentials credentials);
    // The same, but only when the generation still equals `expected` (a flow recorded it
    // when it began): the raise is a compare-and-swap, so a start or disconnect that came
    // in between is never undone. False when nothing was started.
    bool start_if_generation(Credentials credentials, std::uint64_t expected);

    // Raises the generation, sets the stop flag, tells every running command and search to
    // stop, and shows no device and not connected (user ID and last error stay). Returns
    // at once; the session closes at its next heartbeat tick.
    void disconnect();

    // The end of the program: disconnects, and wakes every open session so it sends its
    // close frame now rather than at its next heartbeat tick. Returns at once.
    void shut_down();
    // Whether every session has ended (its closing handshake done, or cut short by its
    // time limit) by `deadline`.
    bool wait_sessions_ended(std::chrono::steady_clock::time_point deadline);

    // Enrolment with a one-time ticket, and authentication of one account with the saved
    // device credentials (enrolling when there are none); see enrolment.hpp. Both block on
    // HTTP and the key store: call them from a command thread (runtime.hpp).
    Result<RemoteStatus> enroll(EnrolmentServices const& services, std::string_view ticket);
    Result<nlohmann::json> authenticate(EnrolmentServices const& services, std::string_view ticket,
                                        std::string_view user_id);

    // The folder chooser: authenticates, checks that the running link belongs to this
    // account and this computer, lets the user pick a folder, grants it in the local host
    // and registers it with the service; the service's answer. Blocks for as long as the
    // dialog is open: call it from a command thread (runtime.hpp). See folder_chooser.cpp.
    Result<nlohmann::json> choose_folder(EnrolmentServices const& services, platform::FolderPicker& picker,
                                         std::string_view ticket, std::string_view user_id);

    // A copy of the status.
    RemoteStatus status() const;
    std::uint64_t generation() const;
    bool stopped() const;

private:
    RemoteHost(std::string keychain_service, std::shared_ptr<LinkState> link);
    // Clears the stop flag and shows the credentials' IDs; the status lock is held.
    void show(Credentials const& credentials);
    void launch(Credentials credentials, std::uint64_t own_generation);

    std::string keychain_service_;
    std::shared_ptr<LinkState> link_;
};

}  // namespace corbelwick::remote_host
