#include "platform/event_listeners.hpp"

#include <algorithm>

namespace corbelwick::platform {

std::uint64_t EventListenerTable::listen(std::string const& window_label,
                                         std::string const& event, std::uint64_t handler_id) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        by_window_[window_label][event].push_back({id, handler_id});
    }
    listened_.notify_all();
    return id;
}

bool EventListenerTable::has_listener(std::string const& window_label, std::string const& event) const {
    auto window = by_window_.find(window_label);
    return window != by_window_.end() && window->second.contains(event);
}

bool EventListenerTable::wait_for_listener(std::string const& window_label, std::string const& event,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    return listened_.wait_until(lock, stop, deadline, [&] { return has_listener(window_label, event); });
}

bool EventListenerTable::unlisten(std::string const& window_label, std::string const& event,
                                  std::uint64_t event_id) {
    std::lock_guard lock(mutex_);
    auto window = by_window_.find(window_label);
    if (window == by_window_.end()) return false;
    auto entry = window->second.find(event);
    if (entry == window->second.end()) return false;
    auto& list = entry->second;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](PageListener const& l) { return l.event_id == event_id; });
    if (it == list.end()) return false;
    list.erase(it);
    if (list.empty()) window->second.erase(entry);
    return true;
}

std::vector<PageListener> EventListenerTable::listeners(std::string const& window_label,
                                                        std::string const& event) const {
    std::lock_guard lock(mutex_);
    auto window = by_window_.find(window_label);
    if (window == by_window_.end()) return {};
    auto entry = window->second.find(event);
    if (entry == window->second.end()) return {};
    return entry->second;
}

void EventListenerTable::clear_window(std::string const& window_label) {
    std::lock_guard lock(mutex_);
    by_window_.erase(window_label);
}

bool EventListenerTable::is_valid_event_name(std::string_view event) {
    if (event.empty()) return false;
    return std::all_of(event.begin(), event.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

}  // namespace corbelwick::platform
