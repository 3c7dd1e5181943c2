#include "page_driver.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace corbelwick::test {

struct PageDriver::Queue {
    std::mutex mutex;
    std::deque<nlohmann::json> pending;
    int next = 0;
    std::string newest_page;  // the last page to poll for the first time
    // How often each page polled; for the text of a call that got no answer also the
    // pages in the order they first polled, and which page took which call.
    std::map<std::string, int> polls;
    std::vector<std::string> page_order;
    std::map<int, std::string> taken_by;
};

namespace {

// Polls /e2e/command; each command is handed out once, so a page that loads again (the
// program restarted) goes on with the commands that are still waiting. Each load names
// itself, and only the newest page gets commands: the web process of a program that just
// ended may still poll for a moment, and a command handed to it would never be answered.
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
    : session_(session), queue_(std::make_shared<Queue>()) {
    session_.service().reply("GET", "/dashboard/chat", page_reply(page_script));
    session_.service().route("GET", "/e2e/command", [queue = queue_](CapturedRequest const& request) {
        HttpReply reply;
        auto at = request.target.find("page=");
        std::string page = at == std::string::npos ? "" : request.target.substr(at + 5);
        std::lock_guard lock(queue->mutex);
        if (queue->polls[page]++ == 0) {
            queue->newest_page = page;
            queue->page_order.push_back(page);
        }
        if (queue->pending.empty() || page != queue->newest_page) {
            reply.status = 204;
            reply.content_type = "text/plain";
            return reply;
        }
        reply.body = queue->pending.front().dump();
        queue->taken_by[queue->pending.front()["seq"].get<int>()] = page;
        queue->pending.pop_front();
        return reply;
    });
}

int PageDriver::send(std::string const& command, nlohmann::json args) {
    std::lock_guard lock(queue_->mutex);
    int seq = queue_->next++;
    queue_->pending.push_back({{"seq", seq}, {"command", command}, {"args", std::move(args)}});
    return seq;
}

nlohmann::json PageDriver::answer(int call) {
    auto answer = session_.report("answer " + std::to_string(call));
    if (answer) return *answer;
    // What the pages did, so that a lost call can be told from a page that never came.
    std::lock_guard lock(queue_->mutex);
    std::string text = "<no answer>; ";
    auto taken = queue_->taken_by.find(call);
    text += taken == queue_->taken_by.end() ? "no page took the call" : "taken by page " + taken->second;
    text += "; pages in the order they first polled (polls):";
    for (auto const& page : queue_->page_order) text += " " + page + " (" + std::to_string(queue_->polls[page]) + ")";
    return nlohmann::json(text);
}

nlohmann::json PageDriver::call(std::string const& command, nlohmann::json args) {
    return answer(send(command, std::move(args)));
}

}  // namespace corbelwick::test
