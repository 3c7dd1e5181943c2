#pragma once
// The update service: the one record of the updater's state, the flows that change it
// (check, download; the install in install.cpp) and the small operations the commands
// use. Every change raises the revision by one and is offered to the page as the event
// "corbelwick:update", but only while the main window shows a dashboard page.
//
// Locks: `state_mutex_` (the state lock) is held for one read or one change, never
// across a network wait, the window check or an event emission; the preferences saves
// of set_preferences, snooze, a download started by the page and the install's expected
// version run under it so no change can slip between the check and the save. Flows run
// on their own task thread, one at a time (the busy gate); commands and the flows' own
// callbacks may call in from any thread.

#include "common/clock.hpp"
#include "common/environment.hpp"
#include "common/result.hpp"
#include "common/semver.hpp"
#include "updater/network/failure.hpp"
#include "updater/network/journal.hpp"
#include "updater/network/manifest_fetch.hpp"
#include "updater/network/operation.hpp"
#include "updater/package/package.hpp"
#include "updater/policy/preferences.hpp"
#include "updater/network/runner.hpp"
#include "updater/service/busy_gate.hpp"
#include "updater/service/changes.hpp"
#include "updater/service/save_channel.hpp"
#include "updater/service/snapshot.hpp"
#include "updater/service/surroundings.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::updater::service {

inline constexpr std::string_view kUpdateEvent = "corbelwick:update";

namespace codes {
inline constexpr std::string_view UPDATE_BUSY = "UPDATE_BUSY";
inline constexpr std::string_view UPDATE_STATE_UNAVAILABLE = "UPDATE_STATE_UNAVAILABLE";
inline constexpr std::string_view UPDATE_PREFERENCES_UNAVAILABLE = "UPDATE_PREFERENCES_UNAVAILABLE";
inline constexpr std::string_view UPDATE_CANDIDATE_EXPIRED = "UPDATE_CANDIDATE_EXPIRED";
inline constexpr std::string_view UPDATE_NOT_CANCELLABLE = "UPDATE_NOT_CANCELLABLE";
inline constexpr std::string_view UPDATE_OPERATION_EXPIRED = "UPDATE_OPERATION_EXPIRED";
inline constexpr std::string_view UPDATE_SAVE_NOT_PENDING = "UPDATE_SAVE_NOT_PENDING";
inline constexpr std::string_view UPDATE_SAVE_FAILED = "UPDATE_SAVE_FAILED";
inline constexpr std::string_view UPDATE_CLIENT_BUILD_FAILED = "UPDATE_CLIENT_BUILD_FAILED";
inline constexpr std::string_view UPDATE_NOT_READY = "UPDATE_NOT_READY";
inline constexpr std::string_view UPDATE_CONFIRMATION_CLOSED = "UPDATE_CONFIRMATION_CLOSED";
inline constexpr std::string_view UPDATE_MAIN_WINDOW_MISSING = "UPDATE_MAIN_WINDOW_MISSING";
inline constexpr std::string_view UPDATE_SAVE_STATE_UNKNOWN = "UPDATE_SAVE_STATE_UNKNOWN";
inline constexpr std::string_view UPDATE_SAVE_UNAVAILABLE = "UPDATE_SAVE_UNAVAILABLE";
inline constexpr std::string_view UPDATE_SAVE_TIMEOUT = "UPDATE_SAVE_TIMEOUT";
inline constexpr std::string_view UPDATE_LOCAL_TASKS_TIMEOUT = "UPDATE_LOCAL_TASKS_TIMEOUT";
inline constexpr std::string_view UPDATE_INSTALL = "UPDATE_INSTALL";
inline constexpr std::string_view UPDATE_UNSUPPORTED = "UPDATE_UNSUPPORTED";
}  // namespace codes

// How long things take. Production uses the defaults; tests shorten what they must.
struct Timings {
    std::chrono::seconds check_budget{50};
    std::chrono::seconds download_budget{1200};
    std::chrono::seconds revalidation_budget{50};
    std::chrono::seconds revalidation_interval{60};
    std::chrono::milliseconds progress_interval{200};
    std::uint64_t package_size_limit = 536870912;
    std::chrono::seconds snooze{86400};
    std::chrono::seconds save_wait{10};
    std::chrono::milliseconds install_poll{100};
    std::chrono::seconds idle_limit{600};
};

struct ServiceConfig {
    std::filesystem::path preferences_path;  // updater.log goes beside it
    Version running_version;
    // Where manifests come from and what the requests trust.
    network::ManifestSource manifests;
    std::string public_key;  // base64 of the updater's minisign public key file
    std::shared_ptr<package::Package> package;
    Clock const* clock = nullptr;
    Sleeper* sleeper = nullptr;
    std::function<std::uint8_t()> jitter;  // none: fresh random bytes
    std::shared_ptr<Surroundings> surroundings;
    Timings timings;
    network::Journal::ErrorSink journal_errors;  // none: standard error
};

struct Candidate {
    package::Release update;
    std::string id;
    std::string identity;
    std::shared_ptr<package::VerifiedPackage const> package;
};

struct Inner {
    Snapshot snapshot;
    std::optional<SaveSender> pending_save;
    std::optional<Candidate> candidate;
};

class Service : public std::enable_shared_from_this<Service> {
public:
    // The initial state: the loaded preferences (or none) and the loading error (or none).
    Service(ServiceConfig config, std::optional<preferences::Preferences> preferences, std::optional<Error> error);
    Service(Service const&) = delete;
    Service& operator=(Service const&) = delete;

    // --- the state ---
    Snapshot snapshot() const;
    Result<preferences::Preferences> preferences() const;
    // Records a failed flow: the status of its code, the error, the operation, a pending
    // save and a downloaded package dropped; published and journaled.
    void fail(Error const& error);
    // The wall clock in whole seconds since 1970, zero before it.
    std::uint64_t now() const;

    // --- the commands' operations ---
    Result<void> set_preferences(policy::Channel channel, bool auto_check, bool auto_download);
    Result<void> snooze(std::string const& candidate_id);
    Result<void> cancel_operation(std::string const& operation_id);
    Result<void> acknowledge_save(std::string const& operation_id, std::optional<std::string> const& error);

    // Success when this copy can replace itself; else the one error that download and
    // install answer at once ("UPDATE_UNSUPPORTED: " and the package's reason). A check
    // still reports newer versions: the user may update by other means.
    Result<void> self_update() const;

    // --- flows (run by whoever holds the busy permit) ---
    Result<void> check();
    Result<void> download(std::string const& candidate_id, bool automatic);
    // Installs the downloaded candidate after the user's confirmation, the local host's
    // drain and the page's save, then restarts by the Quit road: success once the road is
    // taken (the program then ends), else an error.
    Result<void> install(std::string const& candidate_id);
    // Asks the user; none when the dialog ended without an answer.
    std::optional<bool> ask(std::string const& title, std::string const& message);
    // Shows a dialog with OK only and goes on at once.
    void tell(std::string const& title, std::string const& message);

    // At most one flow at a time; taken by whoever starts one.
    BusyGate& busy() { return busy_; }
    // The desktop around the service: threads, timers, dialogs.
    Surroundings& surroundings() const { return *config_.surroundings; }

    // Ends the background checks and cuts every wait of the flows short: the program is
    // ending. A running transfer stops within 50 ms, an open question counts as
    // unanswered, and requests that cannot be cancelled end as cancelled too. Once
    // stopped, the service stays stopped.
    void stop();
    bool stopped() const { return stopped_.load(); }

private:
    // Tests set up states through this door; production code has none.
    friend class ServiceTestPeer;

    // How a step of the install ended when it did not fail.
    enum class Step { go_on, cancelled };
    // The release and bytes an install puts in place.
    struct Installable {
        package::Release release;
        std::shared_ptr<package::VerifiedPackage const> bytes;
    };

    // Applies `mutation` (one of `changes`) under the state lock, raises the revision
    // and publishes.
    void change(Mutation const& mutation);
    // Publishes what was changed directly under the state lock.
    void touch() { change(changes::touch()); }
    // Sets the status, clears the error, publishes and journals.
    void status(std::string_view status);

    network::RunnerServices runner_services() const;
    // Clears the cancel flag as a download or an install begins, unless stopped.
    void reset_cancel();
    // Writes the state's status line to the journal.
    void record();
    Result<nlohmann::json, network::Failure> metadata(network::Operation const& operation, bool with_cancel);
    Result<void, network::Failure> revalidate(std::string const& identity, network::Operation const& parent,
                                              bool cancellable);

    // The install's steps, in order (install.cpp).
    std::optional<std::string> downloaded_identity(std::string const& candidate_id);
    Result<std::optional<local_host::Maintenance>> drain_local_host();
    Result<Step> save_open_work(std::string const& operation_id);
    Result<Step> save_handshake(std::string const& operation_id);
    Result<Step> wait_for_idle(std::optional<local_host::Maintenance> const& maintenance);
    Result<Step> last_revalidation(std::string const& identity);
    Result<std::optional<Installable>> begin_installing();
    Result<void> replace_and_restart(Installable const& installable);

    ServiceConfig config_;
    network::Journal journal_;
    BusyGate busy_;
    mutable std::mutex state_mutex_;
    Inner inner_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> automatic_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace corbelwick::updater::service
