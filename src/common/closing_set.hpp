#pragma once
// The live members of something that must end them all at once: the process groups of
// running commands when the program quits, the open sockets of a proxy when it stops.
//
// Two promises, both kept by one lock:
//   - nothing escapes the end: once close() has begun, add() refuses, so a member is
//     either ended by close() or refused (and its owner ends it itself);
//   - nothing is ended after it is gone: close() ends members under the lock, and an
//     owner calls remove() before it gives its member up (closes the descriptor, reaps
//     the leader), so close() never reaches a number that may already name another
//     file or process.
// Every operation may come from any thread.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>

namespace corbelwick {

template <class Member>
class ClosingSet {
public:
    ClosingSet() = default;
    ClosingSet(ClosingSet const&) = delete;
    ClosingSet& operator=(ClosingSet const&) = delete;

    // Records a member. False once close() has begun: the caller ends it itself.
    bool add(Member member) {
        std::lock_guard lock(mutex_);
        if (closed_.load()) return false;
        members_.insert(std::move(member));
        return true;
    }

    void remove(Member const& member) {
        std::lock_guard lock(mutex_);
        members_.erase(member);
    }

    // Refuses members from now on and runs `end` on each recorded one, under the lock;
    // each call ends those still recorded.
    template <class End>
    void close(End&& end) {
        std::lock_guard lock(mutex_);
        closed_.store(true);
        for (Member const& member : members_) end(member);
    }

    // Whether close() has begun; needs no lock.
    bool closed() const { return closed_.load(); }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return members_.size();
    }

private:
    mutable std::mutex mutex_;
    std::set<Member> members_;
    std::atomic<bool> closed_{false};
};

}  // namespace corbelwick
