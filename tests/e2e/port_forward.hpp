#pragma once
// A loopback port that refuses connections until the test opens it, and then passes
// every connection through to another loopback port, bytes as they are (TLS included):
// a service that comes up later, at an address a program was given before.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace corbelwick::test {

class PortForward {
public:
    // Holds a free port of 127.0.0.1 without listening on it: connections are refused.
    PortForward();
    ~PortForward();
    PortForward(PortForward const&) = delete;
    PortForward& operator=(PortForward const&) = delete;

    std::uint16_t port() const { return port_; }
    // From now on, accepts connections and passes each through to 127.0.0.1:`target`.
    void open(std::uint16_t target);

private:
    void accept_loop(std::uint16_t target);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::jthread acceptor_;
    std::vector<std::jthread> pumps_;  // the acceptor's alone
    std::mutex mutex_;
    std::vector<int> connections_;  // both ends of every connection passed through
};

}  // namespace corbelwick::test
