#pragma once
// A plain HTTP server on port 80 of every address of the test's network namespace: the
// upstream that sandboxed commands fetch through their egress proxy. It answers every
// request with a fixed body and records the request lines, so a test can tell what
// reached it (the public-looking address) and what did not (a private one).
//
// The namespace and its public-looking address come from scripts/with-test-services
// (as root).

#include "common/unique_fd.hpp"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corbelwick::test {

// The public-looking and the private address the test script put on its namespace's
// interface, or "" without that namespace.
std::string public_address();
std::string private_address();

class PublicUpstream {
public:
    // Listens on 0.0.0.0:80; throws when it cannot.
    explicit PublicUpstream(std::string body);
    ~PublicUpstream();
    PublicUpstream(PublicUpstream const&) = delete;
    PublicUpstream& operator=(PublicUpstream const&) = delete;

    // "GET /path HTTP/1.1" for each request so far, in arrival order.
    std::vector<std::string> request_lines() const;

private:
    void serve();
    void answer(int client);

    std::string body_;
    UniqueFd listener_;
    UniqueFd wake_;  // an eventfd written to end the serving thread
    mutable std::mutex mutex_;
    std::vector<std::string> request_lines_;
    std::thread thread_;
};

}  // namespace corbelwick::test
