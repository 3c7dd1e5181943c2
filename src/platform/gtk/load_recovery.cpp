#include "platform/gtk/load_recovery.hpp"

#include <algorithm>

namespace corbelwick::platform::gtk {

namespace {

constexpr std::chrono::seconds kFirstDelay{2};
constexpr std::chrono::seconds kLongestDelay{60};

}  // namespace

std::chrono::seconds retry_delay(unsigned failures) {
    auto delay = kFirstDelay;
    for (unsigned i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
    return std::min(delay, kLongestDelay);
}

void LoadRecovery::failed(std::string retry) {
    retry_ = std::move(retry);
    ++failures_;
    cancel_timer();
    timer_ = g_timeout_add_seconds(guint(retry_delay(failures_).count()), on_timer, this);
}

void LoadRecovery::page_shown() {
    retry_.reset();
    failures_ = 0;
    cancel_timer();
}

void LoadRecovery::network_back() {
    if (!retry_ || loading_()) return;
    cancel_timer();
    fire();
}

void LoadRecovery::fire() {
    if (!retry_) return;
    // A failure arms the timer anew and a page shown ends the recovery; should the load
    // end neither way (stopped by another), the timer still brings the next try.
    timer_ = g_timeout_add_seconds(guint(retry_delay(failures_ + 1).count()), on_timer, this);
    // A load under way (the last try, or the person's own) is left to end: a service that
    // answers slowly would never get its page through if each try stopped the one before.
    if (loading_()) return;
    load_(*retry_);
}

void LoadRecovery::cancel_timer() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
}

gboolean LoadRecovery::on_timer(gpointer data) {
    auto* self = static_cast<LoadRecovery*>(data);
    self->timer_ = 0;
    self->fire();
    return G_SOURCE_REMOVE;
}

}  // namespace corbelwick::platform::gtk
