#pragma once
// A window that shows a page of the program's own because the service could not be
// reached loads the service's page again by itself: at once when the system says the
// network came back, else at growing intervals, until another page shows.
//
// Main thread only.

#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace corbelwick::platform::gtk {

// The wait before the next try after `failures` failed loads in a row (the first one
// included): 2 s, doubling, at most a minute.
std::chrono::seconds retry_delay(unsigned failures);

class LoadRecovery {
public:
    // `load` starts loading a URL as the program's own navigation; `loading` tells whether
    // the window's top-level frame is loading a page now.
    LoadRecovery(std::function<void(std::string const& url)> load, std::function<bool()> loading)
        : load_(std::move(load)), loading_(std::move(loading)) {}
    ~LoadRecovery() { cancel_timer(); }
    LoadRecovery(LoadRecovery const&) = delete;
    LoadRecovery& operator=(LoadRecovery const&) = delete;

    // A load failed and the program's page shows instead; `retry` is what to load again.
    void failed(std::string retry);
    // Another page showed: nothing more to recover.
    void page_shown();
    // The system reports a usable network again.
    void network_back();
    bool pending() const { return retry_.has_value(); }

private:
    void fire();
    void cancel_timer();
    static gboolean on_timer(gpointer self);

    std::function<void(std::string const&)> load_;
    std::function<bool()> loading_;
    std::optional<std::string> retry_;
    unsigned failures_ = 0;
    guint timer_ = 0;
};

}  // namespace corbelwick::platform::gtk
