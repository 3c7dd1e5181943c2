#pragma once
// One run of the real program on a virtual display of its own: a loopback HTTPS service (its
// certificate signed by the CA the test build trusts) serves the web origin's pages, the
// program gets a home of its own (data, configuration, runtime folders), and the pages
// report what they saw by POSTing {"name", "value"} to /report.

#include "program_run.hpp"
#include "virtual_display.hpp"
#include "wayland_compositor.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace corbelwick::test {

// The page background: a colour no desktop draws by itself, so the screen shows it only
// when the page is painted.
inline constexpr std::uint32_t kPageColour = 0x22AA66;

// How long a test waits for a page's report. A report may be the first sign of a program
// that is still starting: the sanitized program and its web process, beside a loaded
// suite, can take most of a minute to show a page. The wait ends at the report.
inline constexpr std::chrono::milliseconds kReportWait = std::chrono::minutes(2);

// What the chat page does besides the usual (a late listener, more of its own markup),
// and how the program is to find it.
struct ChatPageOptions {
    // The deep-link listener is registered this long after the page starts.
    int listen_after_ms = 0;
    // The program runs under a headless Wayland compositor of the session's own
    // (GDK_BACKEND=wayland, no DISPLAY) instead of the X display.
    bool wayland = false;
    // Inserted at the end of the page's body (frames of a test's own).
    std::string extra_body;
    // The page tries to leave for the other origin (which the main window refuses) once
    // everything it and each of its frames reported has arrived, and reports "stayed"
    // 2.5 s later. A refused departure of a page that holds frames stops the page's
    // loads in flight, its reports among them, so it waits for them. Every frame of such
    // a page says when its report arrived (the session's own frames do).
    bool leave_for_other_origin = false;
    // The page reports its address as "where" this often; 0: never.
    int report_location_every_ms = 0;
    // How the program is to reach the service, when not at its own address: a host name
    // the service's certificate holds instead of 127.0.0.1, another port that leads to it.
    std::string web_host;
    std::uint16_t web_port = 0;
    // Host names the service's certificate holds besides "localhost".
    std::vector<std::string> certificate_names;
};

class DesktopSession {
public:
    explicit DesktopSession(ChatPageOptions page = {});
    ~DesktopSession();

    // Starts the program (first or further launch) with extra arguments.
    std::unique_ptr<ProgramRun> launch(std::vector<std::string> arguments = {});
    // Starts the program with `hosts` as its /etc/hosts (and its web processes'): a mount
    // namespace of its own, which needs root.
    std::unique_ptr<ProgramRun> launch_with_hosts(std::filesystem::path const& hosts);
    // The chat page as the session serves it.
    std::string const& chat_page() const { return chat_page_; }

    // The value of the first report named `name`, once it arrived (nullopt after the wait).
    std::optional<nlohmann::json> report(std::string const& name);
    std::vector<nlohmann::json> reports(std::string const& name) const;

    // Serves `body` as an HTML page at `path` (GET), with "@ORIGIN@" and "@OTHER@" in it
    // replaced by the web origin and the other origin.
    void serve_page(std::string const& path, std::string body);
    // Whether the service was asked for `path` (GET, any query).
    bool requested(std::string const& path) const;
    // How often the service was asked for `path` (GET, any query).
    std::size_t times_requested(std::string const& path) const;

    TestService& service() { return *service_; }
    std::string web_origin() const { return web_origin_; }
    std::string other_origin() const;
    std::filesystem::path const& home() const { return home_.path(); }
    std::map<std::string, std::string> environment() const;
    // The URLs handed to the default browser, oldest first: a stand-in records them.
    std::vector<std::string> browser_urls() const;
    // The session's own X display (DISPLAY for the program and for the screen helpers).
    std::string const& display() const { return display_.name(); }

    // Under Wayland, the application ids the program's windows gave the compositor.
    std::vector<std::string> wayland_application_ids() const;

private:
    void install_browser_stand_in();

    VirtualDisplay display_;
    test_support::TempDir home_;
    std::unique_ptr<WaylandCompositor> wayland_;
    std::unique_ptr<TestService> service_;
    std::string web_origin_;
    std::string chat_page_;
    int launches_ = 0;
};

}  // namespace corbelwick::test
