#include "page_driver.hpp"

#include <string>

namespace corbelwick::test {

namespace {

// Polls /e2e/command; each command is handed out once, so a page that loads again (the
// program restarted) goes on with the commands that are still waiting. Each load names
// itself, and PageQueue says which load may take a command.
constexpr char kDrivingPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Chat</title></head>
<body style="margin:0;background:#22aa66"><h1>CorbelWick road</h1>
<script>
'use strict';
const report = (name, value) =>
  fetch('/report', {method: 'POST', body: JSON.stringify({name: name, value: value === undefined ? null : value})});
const native = window.__CORBELWICK_NATIVE__;
const pause = ms => new Promise(done => setTimeout(done, ms));
const page = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
async function drive() {
  for (;;) {
    let command = null;
    try {
      const answer = await fetch('/e2e/command?page=' + page, {cache: 'no-store'});
      if (answer.status === 200) command = await answer.json();
    } catch (e) {}
    if (!command) { await pause(100); continue; }
    const name = 'answer ' + command.seq;
    try {
      native.invoke(command.command, command.args)
        .then(v => report(name, {ok: v === undefined ? null : v}), e => report(name, {error: String(e)}));
    } catch (e) { report(name, {error: 'thrown: ' + String(e)}); }
  }
}
@PAGE_SCRIPT@
drive();
</script></body></html>)html";

HttpReply page_reply(std::string const& page_script) {
    HttpReply reply;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = kDrivingPage;
    reply.body.replace(reply.body.find("@PAGE_SCRIPT@"), 13, page_script);
    return reply;
}

}  // namespace

PageDriver::PageDriver(DesktopSession& session, std::string const& page_script)
    : session_(session), queue_(std::make_shared<PageQueue>()) {
    session_.service().reply("GET", "/dashboard/chat", page_reply(page_script));
    session_.service().route("GET", "/e2e/command", [queue = queue_](CapturedRequest const& request) {
        HttpReply reply;
        auto at = request.target.find("page=");
        auto command = queue->poll(at == std::string::npos ? "" : request.target.substr(at + 5));
        if (!command) {
            reply.status = 204;
            reply.content_type = "text/plain";
            return reply;
        }
        reply.body = command->dump();
        return reply;
    });
}

int PageDriver::send(std::string const& command, nlohmann::json args) {
    return queue_->send(command, std::move(args));
}

nlohmann::json PageDriver::answer(int call) {
    auto answer = session_.report("answer " + std::to_string(call));
    if (answer) return *answer;
    // What the pages did, so that a lost call can be told from a page that never came.
    return nlohmann::json("<no answer>; " + queue_->account(call));
}

nlohmann::json PageDriver::call(std::string const& command, nlohmann::json args) {
    return answer(send(command, std::move(args)));
}

}  // namespace corbelwick::test
