#include "page_queue.hpp"

#include <algorithm>

namespace corbelwick::test {

int PageQueue::send(std::string const& command, nlohmann::json args) {
    std::lock_guard lock(mutex_);
    int seq = next_++;
    pending_.push_back({{"seq", seq}, {"command", command}, {"args", std::move(args)}});
    return seq;
}

std::optional<nlohmann::json> PageQueue::poll(std::string const& page) {
    std::lock_guard lock(mutex_);
    if (polls_[page]++ == 0) page_order_.push_back(page);
    bool newest = page_order_.back() == page;
    bool retired = page_order_.size() <= retired_;
    if (pending_.empty() || !newest || retired) return std::nullopt;
    auto command = std::move(pending_.front());
    pending_.pop_front();
    taken_by_[command["seq"].get<int>()] = page;
    known_at_last_take_ = page_order_.size();
    return command;
}

void PageQueue::program_ended() {
    std::lock_guard lock(mutex_);
    // Pages that first polled after the ended program's last command are the next program's.
    retired_ = std::max(retired_, known_at_last_take_.value_or(page_order_.size()));
    known_at_last_take_.reset();
}

std::string PageQueue::account(int call) const {
    std::lock_guard lock(mutex_);
    std::string text;
    auto taken = taken_by_.find(call);
    text += taken == taken_by_.end() ? "no page took the call" : "taken by page " + taken->second;
    text += "; pages in the order they first polled (polls):";
    for (std::size_t i = 0; i < page_order_.size(); ++i) {
        auto const& page = page_order_[i];
        text += " " + page + " (" + std::to_string(polls_.at(page)) + (i < retired_ ? ", ended" : "") + ")";
    }
    return text;
}

}  // namespace corbelwick::test
