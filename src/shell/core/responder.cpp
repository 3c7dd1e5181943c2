#include "shell/core/responder.hpp"

namespace corbelwick::shell {

Responder::State::~State() {
    if (!answered.exchange(true) && reply)
        reply({false, "Command " + command + " was not answered"});
}

Responder::Responder(std::string command, platform::IpcReply reply)
    : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->reply = std::move(reply);
}

bool Responder::answer(platform::IpcAnswer answer) const {
    if (state_->answered.exchange(true)) return false;
    if (state_->reply) state_->reply(std::move(answer));
    return true;
}

bool Responder::resolve(nlohmann::ordered_json value) const { return answer({true, std::move(value)}); }

bool Responder::reject(std::string const& text) const { return answer({false, text}); }

bool Responder::answered() const { return state_->answered.load(); }

std::string const& Responder::command() const { return state_->command; }

}  // namespace corbelwick::shell
