#pragma once
// What the update service needs of the desktop around it: the main window, events,
// threads and timers, dialogs and the local host's admission gate. The shell implements
// it (shell/updates); the updater knows nothing of windows, origins or dialogs itself.
//
// Called from the service's threads (flows, commands, timers): every method is safe to
// call from any thread and none waits for the user.

#include "common/result.hpp"
#include "local_host/admission.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace corbelwick::updater::service {

// Answer of a dialog: true for OK, false for Cancel. A dialog that drops the callback
// without calling it gives no answer.
using DialogAnswer = std::function<void(bool ok)>;
enum class DialogButtons { ok, ok_cancel };

class Surroundings {
public:
    virtual ~Surroundings() = default;

    // The dashboard-only window check of the window "main": success, or an error text
    // (also when there is no such window). Update events go out only after a success.
    virtual Result<void> check_main_window() = 0;
    // Emits an event to every window's listeners.
    virtual Result<void> emit(std::string const& event, nlohmann::ordered_json const& payload) = 0;
    // Runs a task on its own thread without waiting for it; an error, and the task
    // destroyed unrun, when no thread can be made.
    virtual Result<void> spawn(std::function<void()> task) = 0;
    // Runs a task once `delay` has passed, holding no thread while it waits (a timer of
    // an event loop); the task may be dropped unrun when the program ends.
    virtual void schedule(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
    // Shows a message dialog without blocking; `answer` is called at most once.
    virtual void dialog(std::string const& title, std::string const& message, DialogButtons buttons,
                        DialogAnswer answer) = 0;
    // The title of dialogs that have no title of their own (the product name).
    virtual std::string default_dialog_title() const = 0;
    // The current URL of the window "main", none when there is no such window; an error
    // text when it cannot be read.
    virtual Result<std::optional<std::string>> main_window_url() = 0;
    // Whether `url` is a sign-in page ("/auth" and below) of the trusted web origin; an
    // error text when the trusted web URL cannot be computed.
    virtual Result<bool> is_sign_in_page(std::string const& url) = 0;
    // The local host's admission gate, when a local host is registered.
    virtual std::optional<local_host::Admission> local_host() = 0;
};

}  // namespace corbelwick::updater::service
