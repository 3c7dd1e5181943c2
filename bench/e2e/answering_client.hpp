#pragma once
// The yardstick of the road: a device that does nothing but answer. It opens a WebSocket
// over TLS to the same loopback service the program talks to and answers each call on
// the thread that read it, with the two messages the program writes for a call (accepted,
// then the result), the result being the text it was given for that action. Timing the
// service's calls against it gives what the socket, TLS and the service side cost on
// this machine, so the program's own share of the road is what remains.

#include <map>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace corbelwick::bench {

class AnsweringClient {
public:
    // Results by action name, as compact JSON text.
    using Results = std::map<std::string, std::string, std::less<>>;

    // Connects to wss://127.0.0.1:PORT/ trusting CA_PEM, and answers on its own thread
    // until destroyed.
    static Result<std::unique_ptr<AnsweringClient>> connect(std::uint16_t port, std::string const& ca_pem,
                                                            Results results);
    ~AnsweringClient();

    AnsweringClient(AnsweringClient const&) = delete;
    AnsweringClient& operator=(AnsweringClient const&) = delete;

private:
    struct State;
    explicit AnsweringClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace corbelwick::bench
