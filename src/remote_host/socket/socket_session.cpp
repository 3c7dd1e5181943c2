#include "remote_host/socket/socket_session.hpp"

namespace corbelwick::remote_host::socket_session {

namespace {

std::string timeout_text() { return beast::make_error_code(beast::error::timeout).message(); }

}  // namespace

Deadline::Deadline(std::shared_ptr<Session> session, std::chrono::milliseconds limit,
                   std::function<void()> on_expiry)
    : timer_(session->strand), state_(std::make_shared<State>()) {
    session->on_strand.check();
    timer_.expires_after(limit);
    timer_.async_wait([session, state = state_, on_expiry = std::move(on_expiry)](error_code error) {
        session->on_strand.check();
        if (error || !state->armed) return;
        state->fired = true;
        if (on_expiry) on_expiry();
        session->drop_socket();
    });
}

// Not checked: a deadline in a coroutine that the runtime's end destroys unfinished is
// destroyed by the thread that ends the runtime, once the loop runs no handler any more.
Deadline::~Deadline() {
    state_->armed = false;
    timer_.cancel();
}

Error Deadline::failure(error_code const& error) const {
    return Error(state_->fired ? timeout_text() : error.message());
}

}  // namespace corbelwick::remote_host::socket_session
