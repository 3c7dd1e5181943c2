#include "platform/gtk/event_loop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <utility>

namespace corbelwick::platform::gtk {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

Result<int> GtkEventLoop::run(std::function<Result<void>()> setup) {
    std::optional<Error> failure;
    main_.post([&] {
        auto ready = setup();
        if (!ready) {
            failure = ready.error();
            gtk_main_quit();
        }
    });
    gtk_main();
    // Nothing runs on this thread's loop again: callers waiting for it must not hang.
    main_.stop();
    // GLib's handlers only wake a loop that no longer runs: a signal from now on must end
    // the process by itself, as it would have without them.
    for (unsigned source : std::exchange(signal_sources_, {})) g_source_remove(source);
    for (int signal : kTerminationSignals) std::signal(signal, SIG_DFL);
    if (failure) return *failure;
    std::lock_guard lock(mutex_);
    return status_.value_or(0);
}

void GtkEventLoop::exit(int status) {
    {
        std::lock_guard lock(mutex_);
        if (!status_) status_ = status;
    }
    main_.post([] { gtk_main_quit(); });
}

void GtkEventLoop::post(std::function<void()> task) { main_.post(std::move(task)); }

namespace {

gboolean on_termination_signal(gpointer data) {
    auto const& handler = *static_cast<std::function<void()>*>(data);
    if (handler) handler();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkEventLoop::set_termination_handler(std::function<void()> handler) {
    bool first = !on_termination_;
    on_termination_ = std::move(handler);
    if (!first) return;
    // GLib catches the signal and wakes the main context through a pipe, so the handler
    // runs as an ordinary event of the loop, whichever thread the signal hit.
    for (int signal : kTerminationSignals)
        signal_sources_.push_back(g_unix_signal_add(signal, on_termination_signal, &on_termination_));
}

}  // namespace corbelwick::platform::gtk
