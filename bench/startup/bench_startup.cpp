// bench_startup: time from process start to the main window's first page load finished,
// and the memory in use once it has loaded, for the program and for a minimal WebKitGTK
// program of our own that loads the same page (startup_peer), alternating in one run.
// The page reports its load event to the loopback service; memory is what the process and
// all its descendants (WebKit's web and network processes) hold, shared libraries counted
// once across them (tree_mib). Needs a display (run it under
// scripts/with-test-services) and a build with the test roots.
//
// Where the test command has made the AppImage (<build>/appimages/a, with the release
// build of scripts/package), it also starts the program from the image against the same
// release build started from its build tree, alternating, and prints the image's size:
// the image's start to first page as a ratio of the build tree's (R >= 0.8 is the goal),
// and its memory (within 10 %: a ratio of 0.91 or more).

#include "support/read_file.hpp"
#include "support/spawn_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace corbelwick;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

constexpr char kPage[] = R"html(<!doctype html><html><head><title>Chat</title></head>
<body style="margin:0;background:#22aa66"><h1 style="color:#fff;font:48px sans-serif;padding:40px">Start-up</h1>
<script>window.addEventListener('load', () => fetch('/loaded', {method: 'POST', body: 'x'}));</script>
</body></html>)html";

// Where each start's standard error goes, so a start that fails can say why.
std::string const& error_file() {
    static std::string const path = std::filesystem::temp_directory_path() / ("cw-bench-startup-" + std::to_string(::getpid()) + ".err");
    return path;
}

std::vector<pid_t> descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            auto stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state;
            pid_t parent;
            rest >> state >> parent;
            children[parent].push_back(pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> all = {root};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (pid_t child : children[all[i]]) all.push_back(child);
    return all;
}

// The memory a process tree holds: each process's anonymous memory, plus the file pages
// it has resident, each file region counted once across the tree (the most any of its
// processes has of it). Unlike a sum of proportional set sizes, this does not depend on
// what else runs: the system's libraries, which the build tree's program shares with any
// other program that maps them, count in full, as the image's own copies do.
double tree_mib(pid_t root) {
    double anonymous_kib = 0;
    std::map<std::string, double> file_kib;  // "<file> <offset>": resident pages of that region
    for (pid_t pid : descendants(root)) {
        std::istringstream smaps(test_support::read_file("/proc/" + std::to_string(pid) + "/smaps"));
        std::string region;
        double rss = 0;
        auto close_region = [&](double anonymous) {
            anonymous_kib += anonymous;
            if (!region.empty()) file_kib[region] = std::max(file_kib[region], rss - anonymous);
        };
        for (std::string line; std::getline(smaps, line);) {
            if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos) {
                // "start-end perms offset dev inode path": a region of a file when inode != 0
                std::istringstream fields(line);
                std::string range, perms, offset, device, inode, path;
                fields >> range >> perms >> offset >> device >> inode >> path;
                region = inode != "0" && !path.empty() ? path + " " + offset : "";
                rss = 0;
            } else if (line.starts_with("Rss:")) {
                rss = std::stod(line.substr(4));
            } else if (line.starts_with("Anonymous:")) {
                close_region(std::stod(line.substr(10)));
            }
        }
    }
    for (auto const& [region, kib] : file_kib) anonymous_kib += kib;
    return anonymous_kib / 1024;
}

void end_tree(pid_t root) {
    for (pid_t pid : descendants(root)) ::kill(pid, SIGKILL);
    ::waitpid(root, nullptr, 0);
}

// An image is ended as a desktop ends it (SIGTERM to the runtime, which ends the program
// and takes its mount away), so no mount is left behind; killed only if that fails.
void end_image(pid_t root) {
    ::kill(root, SIGTERM);
    auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        if (::waitpid(root, nullptr, WNOHANG) == root) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end_tree(root);
}

struct Sample {
    double ms = 0;
    double mib = 0;
};

// One start: spawn, wait for the page's load report, let the process settle for a moment,
// then read its memory and end it.
std::optional<Sample> measure(test::TestService& service, std::vector<std::string> arguments,
                              std::map<std::string, std::string> const& environment, bool image = false) {
    auto loads_before = service.requests().size();
    auto loaded = [&] {
        auto requests = service.requests();
        for (std::size_t i = loads_before; i < requests.size(); ++i)
            if (requests[i].path == "/loaded") return true;
        return false;
    };
    auto start = Clock::now();
    pid_t pid = test_support::spawn_program(arguments, environment, {{}, error_file()});
    if (pid < 0) return std::nullopt;
    while (!loaded()) {
        if (Clock::now() - start > std::chrono::seconds(60)) {
            image ? end_image(pid) : end_tree(pid);
            auto said = test_support::read_file(error_file());
            std::fprintf(stderr, "bench_startup: %s did not load the page within 60 s; it said:\n%s\n",
                         arguments.front().c_str(), said.substr(said.size() > 4000 ? said.size() - 4000 : 0).c_str());
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Sample sample;
    sample.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sample.mib = tree_mib(pid);
    image ? end_image(pid) : end_tree(pid);
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The image against the same release build started from its build tree; false when a
// start failed.
bool measure_image(test::TestService& service, std::map<std::string, std::string> const& environment) {
    std::filesystem::path const image = CORBELWICK_BENCH_APPIMAGE;
    std::filesystem::path const program = CORBELWICK_BENCH_RELEASE_PROGRAM;
    if (!std::filesystem::exists(image) || !std::filesystem::exists(program)) {
        std::printf("startup_appimage: skipped (no %s; the test command makes it)\n", image.c_str());
        return true;
    }
    std::vector<double> image_ms, tree_ms, image_mib, tree_mib;
    for (int round = 0; round <= kRounds; ++round) {
        auto tree = measure(service, {program.string()}, environment);
        auto from_image = measure(service, {image.string()}, environment, true);
        if (!tree || !from_image) {
            std::fprintf(stderr, "bench_startup: a start of the release build did not load the page within 60 s\n");
            return false;
        }
        std::printf("round %d: image %.0f ms %.1f MiB, build tree %.0f ms %.1f MiB\n", round, from_image->ms,
                    from_image->mib, tree->ms, tree->mib);
        if (round == 0) continue;
        image_ms.push_back(from_image->ms);
        tree_ms.push_back(tree->ms);
        image_mib.push_back(from_image->mib);
        tree_mib.push_back(tree->mib);
    }
    double im = median(image_ms), tm = median(tree_ms), imib = median(image_mib), tmib = median(tree_mib);
    std::printf("startup_appimage_size: %.1f MiB (%ju bytes)\n", double(std::filesystem::file_size(image)) / 1048576,
                std::uintmax_t(std::filesystem::file_size(image)));
    std::printf("startup_appimage_memory: ratio %.2f (ours %.1f MiB, peer %.1f MiB)\n", tmib / imib, imib, tmib);
    std::printf("startup_appimage: ratio %.2f (ours %.0f ms, peer %.0f ms)\n", tm / im, im, tm);
    return true;
}

}  // namespace

int main() {
    test::TestServiceOptions options;
    options.ca = std::make_pair(test_support::read_file(CORBELWICK_TEST_CA_PEM), test_support::read_file(CORBELWICK_TEST_CA_KEY));
    test::TestService service(options);
    test::HttpReply page;
    page.content_type = "text/html; charset=utf-8";
    page.body = kPage;
    service.reply("GET", "/dashboard/chat", page);
    test::HttpReply no_content;
    no_content.status = 204;
    no_content.content_type = "text/plain";
    service.reply("POST", "/loaded", no_content);

    test_support::TempDir home("cw-bench-startup");
    std::map<std::string, std::string> environment;
    for (char const* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "XDG_RUNTIME_DIR"})
        if (char const* value = std::getenv(name)) environment[name] = value;
    environment["HOME"] = home.path().string();
    environment["XDG_DATA_HOME"] = (home.path() / "data").string();
    environment["XDG_CONFIG_HOME"] = (home.path() / "config").string();
    environment["XDG_CACHE_HOME"] = (home.path() / "cache").string();
    environment["NEXT_PUBLIC_WEB_BASE_URL"] = service.base_url();
    environment["NO_AT_BRIDGE"] = "1";
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    auto url = service.base_url() + "/dashboard/chat";

    std::vector<double> ours_ms, peer_ms, ours_mib, peer_mib;
    // One round of each first, not counted: it creates the program's data directory and
    // database and warms the caches both share.
    for (int round = 0; round <= kRounds; ++round) {
        auto ours = measure(service, {CORBELWICK_PROGRAM}, environment);
        auto peer = measure(service, {STARTUP_PEER_PROGRAM, url}, environment);
        if (!ours || !peer) {
            std::fprintf(stderr, "bench_startup: a start did not load the page within 60 s\n");
            return 1;
        }
        std::printf("round %d: ours %.0f ms %.1f MiB, peer %.0f ms %.1f MiB\n", round, ours->ms, ours->mib, peer->ms,
                    peer->mib);
        if (round == 0) continue;
        ours_ms.push_back(ours->ms);
        peer_ms.push_back(peer->ms);
        ours_mib.push_back(ours->mib);
        peer_mib.push_back(peer->mib);
    }
    if (!measure_image(service, environment)) return 1;
    std::filesystem::remove(error_file());
    double om = median(ours_ms), pm = median(peer_ms), omib = median(ours_mib), pmib = median(peer_mib);
    std::printf("startup_memory: ratio %.2f (ours %.1f MiB, peer %.1f MiB)\n", pmib / omib, omib, pmib);
    std::printf("startup: ratio %.2f (ours %.0f ms, peer %.0f ms)\n", pm / om, om, pm);
    return 0;
}
