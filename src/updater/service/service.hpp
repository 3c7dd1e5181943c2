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
#include "local_host/admission.hpp"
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

// Answer of a dialog: true for OK, false for Cancel. A dialog that drops the callback
// without calling it gives no answer.
using DialogAnswer = std::function<void(bool ok)>;
enum class DialogButtons { ok, ok_cancel };

// What the service needs of the desktop around it, as narrow calls the shell provides.
struct Surroundings {
    // The dashboard-only window check of the window "main": success, or an error text
    // (also when there is no such window). Update events go out only after a success.
    std::function<Result<void>()> check_main_window;
    // Emits an event to every window's listeners.
    std::function<Result<void>(std::string const& event, nlohmann::ordered_json const& payload)> emit;
    // Runs a task on its own thread without waiting for it.
    std::function<void(std::function<void()> task)> spawn;
    // Runs a task once `delay` has passed, holding no thread while it waits (a timer of
    // an event loop); the task may be dropped unrun when the program ends. None: the
    // background checks sleep on a spawned thread instead.
    std::function<void(std::chrono::nanoseconds delay, std::function<void()> task)> schedule;
    // Shows a message dialog without blocking; `answer` is called at most once.
    std::function<void(std::string const& title, std::string const& message, DialogButtons buttons,
                       DialogAnswer answer)>
        dialog;
    // The title of dialogs that have no title of their own (the product name).
    std::string default_dialog_title = "CorbelWick";
    // The current URL of the window "main": none when there is no such window, an error
    // text when it cannot be read.
    std::function<std::optional<Result<std::string>>()> main_window_url;
    // Whether `url` is a sign-in page ("/auth" and below) of the trusted web origin; an
    // error text when the trusted web URL cannot be computed.
    std::function<Result<bool>(std::string const& url)> is_sign_in_page;
    // The local host's admission gate, when a local host is registered.
    std::function<std::optional<local_host::Admission>()> local_host;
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
    Surroundings surroundings;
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
    Service(ServiceConfig config, std::optional<preferences::Preferences> preferences,
            std::optional<std::string> error);
    Service(Service const&) = delete;
    Service& operator=(Service const&) = delete;

    // --- state (the change mechanism) ---
    Snapshot snapshot() const;
    Result<preferences::Preferences> preferences() const;
    // Applies `mutation` (one of `changes`) under the state lock, raises the revision
    // and publishes.
    void change(Mutation const& mutation);
    void touch() { change(changes::touch()); }
    void status(std::string_view status);
    void fail(std::string const& message);
    void record();

    // --- the commands' operations ---
    Result<void, std::string> set_preferences(policy::Channel channel, bool auto_check, bool auto_download);
    Result<void, std::string> snooze(std::string const& candidate_id);
    Result<void, std::string> cancel_operation(std::string const& operation_id);
    Result<void, std::string> acknowledge_save(std::string const& operation_id, std::optional<std::string> const& error);

    // Success when this copy can replace itself; else the one error that download and
    // install answer at once ("UPDATE_UNSUPPORTED: " and the package's reason). A check
    // still reports newer versions: the user may update by other means.
    Result<void, std::string> self_update() const;

    // --- flows (run by whoever holds the busy permit) ---
    Result<void, std::string> check();
    Result<void, std::string> download(std::string const& candidate_id, bool automatic);
    // Installs the downloaded candidate after the user's confirmation, the local host's
    // drain and the page's save, then restarts by the Quit road: success once the road is
    // taken (the program then ends), else an error.
    Result<void, std::string> install(std::string const& candidate_id);
    // Asks the user; none when the dialog ended without an answer.
    std::optional<bool> ask(std::string const& title, std::string const& message);
    // Shows a dialog with OK only and goes on at once.
    void tell(std::string const& title, std::string const& message);
    Result<nlohmann::json, network::Failure> metadata(network::Operation const& operation, bool with_cancel);
    Result<void, network::Failure> revalidate(std::string const& identity, network::Operation const& parent,
                                              bool cancellable);

    // Ends the background checks and cuts every wait of the flows short: the program is
    // ending. A running transfer stops within 50 ms, an open question counts as
    // unanswered, and requests that cannot be cancelled end as cancelled too. Once
    // stopped, the service stays stopped.
    void stop();
    bool stopped() const { return stopped_.load(); }

    BusyGate& busy() { return busy_; }
    std::atomic<bool>& cancel_flag() { return cancel_; }
    std::atomic<bool>& automatic_flag() { return automatic_; }
    network::Journal& journal() { return journal_; }
    ServiceConfig const& config() const { return config_; }
    std::uint64_t now() const;

    // The state lock, for the flows' direct reads and changes (published with touch()).
    std::mutex& state_mutex() { return state_mutex_; }
    Inner& inner() { return inner_; }

private:
    network::RunnerServices runner_services() const;
    // Clears the cancel flag as a download or an install begins, unless stopped.
    void reset_cancel();
    Result<void, std::string> save_handshake(std::string const& operation_id, bool& cancelled);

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
