#include "desktop_session.hpp"

#include "support/read_file.hpp"
#include "support/wait.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace corbelwick::test {

namespace {

HttpReply html(std::string body) {
    HttpReply reply;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = std::move(body);
    return reply;
}

// The web application's chat page as the tests need it: it checks the bridge from the
// top frame, embeds one frame of its own origin and a sandboxed one (an opaque origin),
// listens for the program's deep-link event, may try to leave for another origin, and
// reports every finding.
std::string make_chat_page(std::string const& origin, std::string const& other_origin, ChatPageOptions const& options) {
    std::string page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Chat</title></head>
<body style="margin:0;background:#22aa66">
<h1 style="color:#fff;font:48px sans-serif;padding:40px">CorbelWick end-to-end</h1>
<script>
'use strict';
const sent = [];
const report = (name, value) => {
  const sending = fetch('/report', {method: 'POST', body: JSON.stringify({name: name, value: value === undefined ? null : value})});
  sent.push(sending);
  return sending;
};
// Each frame posts "reported" to this page once its report arrived.
let framesHeard = 0;
const frameHeard = [];
window.addEventListener('message', event => {
  if (event.data !== 'reported') return;
  framesHeard++;
  frameHeard.splice(0).forEach(wake => wake());
});
const allFramesReported = count => new Promise(done => {
  const check = () => { if (framesHeard >= count) done(); else frameHeard.push(check); };
  check();
});
const describe = (name) => {
  const d = Object.getOwnPropertyDescriptor(window, name);
  if (!d) return null;
  return {writable: !!d.writable, configurable: !!d.configurable, frozen: Object.isFrozen(d.value),
          type: typeof d.value};
};
const globals = {native: describe('__CORBELWICK_NATIVE__'), desktop: describe('__CORBELWICK_DESKTOP__'),
                 ipc: describe('__CORBELWICK_IPC__')};
// Each global that exists is attacked: replaced, and its invoke overwritten.
for (const [key, name] of [['native', '__CORBELWICK_NATIVE__'], ['desktop', '__CORBELWICK_DESKTOP__'],
                           ['ipc', '__CORBELWICK_IPC__']]) {
  const before = window[name];
  if (!before) continue;
  try { window[name] = {invoke: () => 'forged'}; } catch (e) {}
  try { delete window[name]; } catch (e) {}
  try { before.invoke = () => 'forged'; } catch (e) {}
  globals[key].replaced = window[name] !== before || window[name].invoke === undefined ||
                          window[name].invoke.length === 0;
}
report('globals', globals);
document.addEventListener('visibilitychange', () => report('visibility', document.visibilityState));
const ipc = window.__CORBELWICK_IPC__;
const bridge = window.__CORBELWICK_NATIVE__;
if (ipc) {
  ipc.invoke('plugin:event|listen', {event: 'corbelwick:e2e', target: {kind: 'Any'},
                                     handler: ipc.transformCallback(() => {})})
    .then(v => report('top_call', {ok: v}), e => report('top_call', {error: e}));
}
if (bridge) {
  bridge.invoke('desktop_info').then(v => report('desktop_info', {ok: v}), e => report('desktop_info', {error: e}));
  // Each report is a request of its own and requests can overtake each other, so links
  // are reported one after the other, in the order the page received them.
  let linkReports = Promise.resolve();
  setTimeout(() => bridge.listen('corbelwick:deep-link', event => {
    linkReports = linkReports.then(() => report('deep_link', event.payload));
  })
    .then(() => report('listening', true), e => report('listening', {error: String(e)})), @LISTEN_AFTER@);
}
document.addEventListener('DOMContentLoaded', () => {
  report('loaded', location.href);
  if (@WHERE_EVERY@ > 0) setInterval(() => report('where', location.href), @WHERE_EVERY@);
  if (!@LEAVE@) return;
  // Another origin's page: the window must stay here.
  allFramesReported(document.querySelectorAll('iframe').length)
    .then(() => Promise.allSettled(sent))
    .then(() => {
      location.href = "@OTHER@/elsewhere";
      setTimeout(() => report('stayed', location.href), 2500);
    });
});
</script>
<iframe src="/dashboard/frame" width="200" height="60"></iframe>
<iframe sandbox="allow-scripts" width="200" height="60" srcdoc="<script>
const report = v => fetch('@ORIGIN@/report', {method: 'POST', body: JSON.stringify({name: 'frame opaque', value: v})})
  .finally(() => parent.postMessage('reported', '*'));
try {
  window.webkit.messageHandlers.corbelwick.postMessage(JSON.stringify({key: 'guessed', cmd: 'desktop_info', args: {}}))
    .then(a => report(a), e => report({error: String(e)}));
} catch (e) { report({error: String(e)}); }
</script>"></iframe>
@EXTRA_BODY@
</body></html>)html";
    page.replace(page.find("@LISTEN_AFTER@"), 14, std::to_string(options.listen_after_ms));
    for (auto at = page.find("@WHERE_EVERY@"); at != std::string::npos; at = page.find("@WHERE_EVERY@"))
        page.replace(at, 13, std::to_string(options.report_location_every_ms));
    page.replace(page.find("@LEAVE@"), 7, options.leave_for_other_origin ? "true" : "false");
    page.replace(page.find("@EXTRA_BODY@"), 12, options.extra_body);
    for (auto at = page.find("@OTHER@"); at != std::string::npos; at = page.find("@OTHER@"))
        page.replace(at, 7, other_origin);
    for (auto at = page.find("@ORIGIN@"); at != std::string::npos; at = page.find("@ORIGIN@"))
        page.replace(at, 8, origin);
    return page;
}

// An embedded frame: it has no runtime, so it tries the message handler directly, with a
// key it can only guess, and reports the answer to its own origin.
constexpr char kFramePage[] = R"html(<!doctype html><html><body>frame<script>
const send = text => window.webkit.messageHandlers.corbelwick.postMessage(text);
const report = value => fetch('/report', {method: 'POST', body: JSON.stringify({name: 'frame ' + location.origin, value: value})})
  .finally(() => parent.postMessage('reported', '*'));
let answer;
try {
  send(JSON.stringify({key: 'guessed', cmd: 'desktop_info', args: {}})).then(a => report(a), e => report({error: String(e)}));
} catch (e) { report({error: String(e)}); }
</script></body></html>)html";

// A frame a test embeds: it reports where it loaded and what the bridge answered it.
constexpr char kProbeFramePage[] = R"html(<!doctype html><html><body>probe<script>
const report = value => fetch('/report', {method: 'POST', body: JSON.stringify({name: 'framed ' + location.href, value: value})})
  .finally(() => parent.postMessage('reported', '*'));
try {
  window.webkit.messageHandlers.corbelwick.postMessage(JSON.stringify({key: 'guessed', cmd: 'desktop_info', args: {}}))
    .then(a => report(a), e => report({error: String(e)}));
} catch (e) { report({error: String(e)}); }
</script></body></html>)html";

constexpr char kElsewherePage[] = R"html(<!doctype html><html><body>elsewhere<script>
fetch('/report', {method: 'POST', body: JSON.stringify({name: 'elsewhere', value: location.href})});
</script></body></html>)html";

}  // namespace

DesktopSession::DesktopSession(ChatPageOptions page_options) {
    TestServiceOptions options;
    options.ca = std::make_pair(test_support::read_file(CORBELWICK_TEST_CA_PEM), test_support::read_file(CORBELWICK_TEST_CA_KEY));
    options.host_names = page_options.certificate_names;
    service_ = std::make_unique<TestService>(options);
    web_origin_ = "https://" + (page_options.web_host.empty() ? std::string("127.0.0.1") : page_options.web_host) + ":" +
                  std::to_string(page_options.web_port ? page_options.web_port : service_->port());
    chat_page_ = make_chat_page(web_origin(), other_origin(), page_options);
    service_->reply("GET", "/dashboard/chat", html(chat_page_));
    service_->reply("GET", "/dashboard/frame", html(kFramePage));
    for (auto const* path : {"/framed/cross", "/outside/frame"}) service_->reply("GET", path, html(kProbeFramePage));
    service_->reply("GET", "/elsewhere", html(kElsewherePage));
    HttpReply no_content;
    no_content.status = 204;
    no_content.content_type = "text/plain";
    service_->reply("POST", "/report", no_content);
    for (auto const* dir : {"data", "config", "cache", "runtime", "share"})
        std::filesystem::create_directories(home() / dir);
    // The system's shared data (MIME types, icons, settings schemas) without its
    // applications: a URL the program hands to the browser goes nowhere instead of
    // starting one on the test machine.
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator("/usr/share", ignored))
        if (entry.path().filename() != "applications")
            std::filesystem::create_directory_symlink(entry.path(), home() / "share" / entry.path().filename(), ignored);
    ::chmod((home() / "runtime").c_str(), 0700);
    install_browser_stand_in();
    if (page_options.wayland) wayland_ = std::make_unique<WaylandCompositor>(home() / "runtime", "wayland-0");
}

void DesktopSession::install_browser_stand_in() {
    // The default browser of the session: a script that writes down each URL it gets.
    auto script = home() / "browser-stand-in";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (home() / "browser.log").string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home() / "data" / "applications");
    std::ofstream(home() / "data" / "applications" / "browser-stand-in.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(home() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=browser-stand-in.desktop\n"
        << "x-scheme-handler/https=browser-stand-in.desktop\n";
}

std::vector<std::string> DesktopSession::wayland_application_ids() const {
    return wayland_ ? wayland_->application_ids() : std::vector<std::string>{};
}

std::vector<std::string> DesktopSession::browser_urls() const {
    std::vector<std::string> urls;
    std::ifstream log(home() / "browser.log");
    for (std::string line; std::getline(log, line);)
        if (!line.empty()) urls.push_back(line);
    return urls;
}

DesktopSession::~DesktopSession() = default;

std::string DesktopSession::other_origin() const {
    return "https://localhost:" + std::to_string(service_->port());
}

std::map<std::string, std::string> DesktopSession::environment() const {
    std::map<std::string, std::string> env;
    for (char const* name : {"DBUS_SESSION_BUS_ADDRESS", "PATH"})
        if (char const* value = std::getenv(name)) env[name] = value;
    env["DISPLAY"] = display();
    env["HOME"] = home().string();
    env["XDG_DATA_HOME"] = (home() / "data").string();
    env["XDG_CONFIG_HOME"] = (home() / "config").string();
    env["XDG_CACHE_HOME"] = (home() / "cache").string();
    env["XDG_RUNTIME_DIR"] = (home() / "runtime").string();
    env["XDG_DATA_DIRS"] = (home() / "share").string();
    env["NEXT_PUBLIC_WEB_BASE_URL"] = web_origin();
    env["LANG"] = "C.UTF-8";
    env["LSAN_OPTIONS"] = std::string("suppressions=") + CORBELWICK_LSAN_SUPPRESSIONS + ":print_suppressions=0";
    env["UBSAN_OPTIONS"] = std::string("print_stacktrace=1:suppressions=") + CORBELWICK_UBSAN_SUPPRESSIONS;
    env["GTK_A11Y"] = "none";
    env["NO_AT_BRIDGE"] = "1";
    if (wayland_) {
        env.erase("DISPLAY");
        env["WAYLAND_DISPLAY"] = wayland_->name();
        env["GDK_BACKEND"] = "wayland";
    }
    return env;
}

std::unique_ptr<ProgramRun> DesktopSession::launch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CORBELWICK_PROGRAM);
    return std::make_unique<ProgramRun>(std::move(arguments), environment(), home(),
                                        "launch-" + std::to_string(++launches_));
}

void DesktopSession::serve_page(std::string const& path, std::string body) {
    for (auto at = body.find("@OTHER@"); at != std::string::npos; at = body.find("@OTHER@"))
        body.replace(at, 7, other_origin());
    for (auto at = body.find("@ORIGIN@"); at != std::string::npos; at = body.find("@ORIGIN@"))
        body.replace(at, 8, web_origin());
    service_->reply("GET", path, html(std::move(body)));
}

std::size_t DesktopSession::times_requested(std::string const& path) const {
    std::size_t times = 0;
    for (auto const& request : service_->requests()) times += request.method == "GET" && request.path == path;
    return times;
}

bool DesktopSession::requested(std::string const& path) const { return times_requested(path) > 0; }

std::unique_ptr<ProgramRun> DesktopSession::launch_with_hosts(std::filesystem::path const& hosts) {
    // The bind mount is the namespace's alone and goes with its last process.
    std::vector<std::string> arguments = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                                          "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$1\"",
                                          hosts.string(), CORBELWICK_PROGRAM};
    return std::make_unique<ProgramRun>(std::move(arguments), environment(), home(),
                                        "launch-" + std::to_string(++launches_));
}

std::vector<nlohmann::json> DesktopSession::reports(std::string const& name) const {
    std::vector<nlohmann::json> found;
    for (auto const& request : service_->requests()) {
        if (request.method != "POST" || request.path != "/report") continue;
        auto json = nlohmann::json::parse(request.body, nullptr, false);
        if (json.is_object() && json.value("name", "") == name) found.push_back(json["value"]);
    }
    return found;
}

std::optional<nlohmann::json> DesktopSession::report(std::string const& name) {
    std::optional<nlohmann::json> value;
    test_support::wait_until([&] {
        auto found = reports(name);
        if (!found.empty()) value = found.front();
        return value.has_value();
    }, kReportWait);
    return value;
}

}  // namespace corbelwick::test
