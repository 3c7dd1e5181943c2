#pragma once
// A chat page that the test drives: it asks the service for the next native command,
// calls it through the page bridge as the web application would, and reports the answer.
// So a test can call any page command of the running program and read what the page got.

#include "desktop_session.hpp"
#include "page_queue.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace corbelwick::test {

class PageDriver {
public:
    // Serves the driving page as the session's chat page (replacing the default one);
    // construct it before the program is launched. `page_script` runs in the page
    // before the driving starts, with `native` and `report` at hand: for listeners of
    // the program's events.
    explicit PageDriver(DesktopSession& session, std::string const& page_script = "");

    // Calls `command` with `args` in the page. Answers {"ok": value} or {"error": text}
    // as the page saw them, or a string starting "<no answer>" (and saying what the pages
    // did) when none came in time.
    nlohmann::json call(std::string const& command, nlohmann::json args = nlohmann::json::object());
    // The same in two halves, for a command whose answer comes later (an open dialog):
    // send() queues the call and answers its number, answer() waits for what it got.
    int send(std::string const& command, nlohmann::json args = nlohmann::json::object());
    nlohmann::json answer(int call);

    // Tells the driver that the program its page answered for has ended (stopped, killed,
    // or gone to start again), so the next command waits for the next program's page.
    void program_ended() { queue_->program_ended(); }

private:
    DesktopSession& session_;
    std::shared_ptr<PageQueue> queue_;  // shared with the service's route, which outlives us
};

}  // namespace corbelwick::test
