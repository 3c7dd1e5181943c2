#pragma once
// The commands a test has for the driving page, and which page may take them. Each load of
// the page names itself when it polls; a command goes only to the newest page, and never
// to a page of a program that has ended: that program's web process outlives it by about
// a second and may still poll, and a command it took would never be answered.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::test {

class PageQueue {
public:
    // Queues a command; answers its number.
    int send(std::string const& command, nlohmann::json args);
    // A poll from `page`: the next command if this page may take it.
    std::optional<nlohmann::json> poll(std::string const& page);
    // The program whose page took the last command has ended, or is ending to start
    // again: its pages, and any that polled before that command was taken, get no more.
    void program_ended();
    // Which page took `call` and what the pages did, for the text of a call with no answer.
    std::string account(int call) const;

private:
    mutable std::mutex mutex_;
    std::deque<nlohmann::json> pending_;
    int next_ = 0;
    std::vector<std::string> page_order_;   // in the order they first polled
    std::map<std::string, int> polls_;       // how often each page polled
    std::map<int, std::string> taken_by_;
    // How many pages had polled when the last command since the last program_ended() was taken.
    std::optional<std::size_t> known_at_last_take_;
    std::size_t retired_ = 0;                // the first this many pages of page_order_ take nothing
};

}  // namespace corbelwick::test
