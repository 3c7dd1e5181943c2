#include "platform/gtk/event_loop.hpp"

#include <gtk/gtk.h>

namespace corbelwick::platform::gtk {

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

}  // namespace corbelwick::platform::gtk
