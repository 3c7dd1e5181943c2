#pragma once
// Answers one page call exactly once. Copies share the call; the first resolve() or
// reject() answers and every later one is ignored. If the last copy goes away without
// an answer (a handler dropped the call, or a task was never run), the page gets
// "Command <name> was not answered" instead of waiting forever.
// Safe to use from any thread.

#include "platform/page_bridge.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace corbelwick::shell {

class Responder {
public:
    Responder(std::string command, platform::IpcReply reply);

    // Answers with a success value; false when the call was answered already.
    bool resolve(nlohmann::ordered_json value) const;
    // Answers with an error text, sent unchanged as the rejection value.
    bool reject(std::string const& text) const;
    bool answered() const;
    std::string const& command() const;

private:
    struct State {
        std::string command;
        platform::IpcReply reply;
        std::atomic<bool> answered{false};
        ~State();
    };
    bool answer(platform::IpcAnswer answer) const;
    std::shared_ptr<State> state_;
};

}  // namespace corbelwick::shell
