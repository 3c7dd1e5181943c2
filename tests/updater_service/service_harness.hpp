#pragma once
// An update service wired for tests: the loopback release origin, manual time, the real
// Linux package with a shell script standing in for the AppImage in a temporary
// directory, and the desktop around the service faked (FakeSurroundings).

#include "updater/package/linux/linux_package.hpp"
#include "updater/service/commands.hpp"
#include "updater/service/service.hpp"

#include "fake_surroundings.hpp"
#include "service_test_peer.hpp"

#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "updater_support/manual_time.hpp"
#include "updater_support/release_server.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <deque>
#include <mutex>
#include <thread>

namespace corbelwick::updater::service::testing_support {

using namespace std::chrono_literals;
using nlohmann::json;

// The running version of these tests.
inline constexpr char const* kRunning = "0.3.0-rc.8";

// The error text the page sees; none without an error.
inline std::optional<std::string> error_text(std::optional<Error> const& error) {
    return error ? std::optional(error->message) : std::nullopt;
}

// A "desktop_update" journal line without its time.
inline json status_line(std::string const& status, json error_code = nullptr, json target_version = nullptr,
                        json channel = "preview") {
    return {{"channel", std::move(channel)},      {"currentVersion", kRunning}, {"errorCode", std::move(error_code)},
            {"event", "desktop_update"},          {"status", status},           {"targetVersion", std::move(target_version)}};
}

class ServiceHarness {
public:
    fixtures::ReleaseServer server;
    test_support::TempDir dir{"cw-update"};
    ManualClock clock;
    fixtures::ClockSleeper sleeper{clock};
    // The desktop around the service.
    std::shared_ptr<FakeSurroundings> desktop = std::make_shared<FakeSurroundings>();
    // False: the program was not started from an AppImage (built from source, or
    // installed by a package manager), so it cannot replace itself.
    bool from_appimage = true;

    std::mutex mutex;  // guards the restart log
    std::vector<std::string> restart_log;

    std::shared_ptr<Service> service;

    ServiceHarness() {
        dir.write("app/CorbelWick.AppImage", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(dir / "app/CorbelWick.AppImage", std::filesystem::perms(0755));
        dir.write("mount/usr/bin/corbelwick", "binary");
        dir.mkdir("config");
    }
    ~ServiceHarness() {
        join_tasks();
        // A planned timer holds the service, which holds the fake: let both go.
        std::vector<Timer> timers;
        {
            std::lock_guard lock(desktop->mutex);
            timers.swap(desktop->timers);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    ServiceConfig config(Timings timings = {}) {
        ServiceConfig c;
        c.preferences_path = dir / "config/updater-preferences.json";
        c.running_version = *parse_version(kRunning);
        c.manifests = {server.origin(), server.ca_pem(), fixed_environment({})};
        c.public_key = server.signer.public_key();
        linux_package::LinuxPackageConfig package;
        package.running_version = c.running_version;
        package.trust_roots_pem = server.ca_pem();
        package.environment = from_appimage
                                  ? fixed_environment({{"APPIMAGE", (dir / "app/CorbelWick.AppImage").string()},
                                                       {"APPDIR", (dir / "mount").string()}})
                                  : fixed_environment({});
        package.running_executable = dir / "mount/usr/bin/corbelwick";
        package.arguments = {"--started-by-update"};
        // The quit road is the shell's; here it only records that it was taken, then
        // starts the new image as its last step.
        package.restart.quit_then = [this](std::function<void()> start_new) {
            log_restart("quit");
            start_new();
        };
        c.package = std::make_shared<linux_package::LinuxPackage>(std::move(package));
        c.clock = &clock;
        c.sleeper = &sleeper;
        c.jitter = [] { return std::uint8_t{0}; };
        c.journal_errors = [](std::string_view) {};
        c.timings = timings;
        c.surroundings = desktop;
        return c;
    }

    // A service with the given preferences (the defaults of the running version when none).
    Service& start(std::optional<preferences::Preferences> prefs = std::nullopt, Timings timings = {}) {
        if (!prefs) prefs = preferences::Preferences::defaults(*parse_version(kRunning));
        service = std::make_shared<Service>(config(timings), prefs, std::nullopt);
        return *service;
    }

    // Publishes `version` on the channel with `package` as its signed Linux package.
    json release(std::string const& version, std::string const& package,
                 policy::Channel channel = policy::Channel::preview) {
        auto manifest = server.manifest(version, package);
        server.publish(channel, manifest);
        server.serve_package(version, package);
        return manifest;
    }

    void join_tasks() { desktop->join_tasks(); }

    std::vector<Emitted> events_named(std::string_view name) {
        std::lock_guard lock(desktop->mutex);
        std::vector<Emitted> out;
        for (auto const& e : desktop->events)
            if (e.event == name) out.push_back(e);
        return out;
    }
    std::vector<Shown> shown() {
        std::lock_guard lock(desktop->mutex);
        return desktop->dialogs;
    }
    std::vector<std::string> restarts() {
        std::lock_guard lock(mutex);
        return restart_log;
    }
    std::size_t requests_to(std::string const& path) {
        std::size_t count = 0;
        for (auto const& request : server.service.requests())
            if (request.path == path) ++count;
        return count;
    }
    std::vector<json> journal() { return fixtures::journal_lines(dir / "config/updater.log"); }
    // The journal's "desktop_update" lines: the state after each status change or failure.
    std::vector<json> status_lines() {
        std::vector<json> out;
        for (auto& line : journal())
            if (line["event"] == "desktop_update") out.push_back(std::move(line));
        return out;
    }
    // The last one without its time, or null when there is none.
    json last_status_line() {
        auto lines = status_lines();
        if (lines.empty()) return nullptr;
        auto last = lines.back();
        last.erase("time");
        return last;
    }
    void set_main(std::string url, bool exists = true) {
        std::lock_guard lock(desktop->mutex);
        desktop->main_url = std::move(url);
        desktop->main_exists = exists;
    }

private:
    void log_restart(std::string step) {
        std::lock_guard lock(mutex);
        restart_log.push_back(std::move(step));
    }
};

}  // namespace corbelwick::updater::service::testing_support
