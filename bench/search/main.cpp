// LocalHost::grep_files over a generated tree of 100 source-like files (a few MiB each)
// against `rg -j1 -n` (single-threaded ripgrep) on the same files in the same run:
// (a) a literal, (b) a case-insensitive word, (c) an alternation of five words. The
// searched words are rare (fewer than 100 matches in all), so both sides read every
// file. Times are the best of several rounds with the files in the page cache, ours and
// rg's taken in turn. Ratio = peer time / our time (above 1: we are faster). The goal:
// every kind at least kGoal; the bench says for each whether it was met. Also prints
// our peak memory.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "local_host/actions/grep_action.hpp"
#include "local_host/files/read_limited.hpp"
#include "local_host/local_host.hpp"
#include "local_host/search/arriving_text.hpp"
#include "local_host/search/search_limits.hpp"
#include "local_host/search/searchable_text.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace corbelwick;
using namespace corbelwick::local_host;
using Timer = std::chrono::steady_clock;

constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 3 * 1024 * 1024;
constexpr int kRounds = 5;
// Our speed as a share of rg's that every kind of pattern is to reach.
constexpr double kGoal = 1.1;

[[noreturn]] void fail(std::string const& what) {
    std::fprintf(stderr, "bench_search: %s\n", what.c_str());
    std::exit(1);
}

double millis_since(Timer::time_point start) {
    return std::chrono::duration<double, std::milli>(Timer::now() - start).count();
}

// Lines that look like C-family source: keywords, identifiers, calls, comments, blanks.
class SourceText {
public:
    explicit SourceText(unsigned seed) : random_(seed) {}

    std::string line() {
        static constexpr std::array kWords = {"buffer", "count", "index", "result", "value", "config", "handler",
                                              "request", "response", "session", "stream", "offset", "length",
                                              "status", "context", "entry", "node", "parser", "token", "cache"};
        static constexpr std::array kTypes = {"int", "size_t", "auto", "bool", "std::string", "uint64_t", "double"};
        auto word = [&] { return std::string(kWords[random_() % kWords.size()]); };
        auto ident = [&] { return word() + "_" + word(); };
        std::string indent(4 * (random_() % 4), ' ');
        switch (random_() % 10) {
            case 0: return "";
            case 1: return indent + "// " + word() + " the " + word() + " before the " + word() + " is read";
            case 2: return indent + "if (" + ident() + " == nullptr || " + ident() + " > " +
                           std::to_string(random_() % 4096) + ") {";
            case 3: return indent + "return " + ident() + "(" + word() + ", " + word() + ");";
            case 4: return indent + "}";
            case 5: return indent + "for (std::size_t i = 0; i < " + ident() + ".size(); ++i) {";
            case 6: return indent + "static " + std::string(kTypes[random_() % kTypes.size()]) + " " + ident() + "(" +
                           std::string(kTypes[random_() % kTypes.size()]) + " " + word() + ");";
            default: return indent + std::string(kTypes[random_() % kTypes.size()]) + " " + ident() + " = " +
                            ident() + "." + word() + "(" + word() + ", " + std::to_string(random_() % 100) + ");";
        }
    }
    unsigned next() { return random_(); }

private:
    std::mt19937 random_;
};

// Rare lines planted in the files: each case's words appear a few dozen times in all.
constexpr std::array kPlanted = {
    "    corbelwick_trace_point(\"flush\", offset);",  // (a)
    "    // DeadBeefCafe marks a poisoned entry",      // (b)
    "    auto deadbeefcafe = entry.tag();",            // (b)
    "    DEADBEEFCAFE_CHECK(status);",                 // (b)
    "    frobnicator_reset(context);",                 // (c)
    "    // zorblat: see the note above",              // (c)
    "    wibblewobble(value, length);",                // (c)
    "    static int snarfblat = 0;",                   // (c)
    "    quuxalpha->close();",                         // (c)
};

std::vector<std::string> generate_tree(std::filesystem::path const& root) {
    std::vector<std::string> paths;
    SourceText text(42);
    for (int f = 0; f < kFiles; ++f) {
        std::string relative = "src/module_" + std::to_string(f / 10) + "/file_" + std::to_string(f) + ".cpp";
        std::filesystem::create_directories((root / relative).parent_path());
        std::string content;
        content.reserve(kFileBytes + 256);
        while (content.size() < kFileBytes) {
            // About one planted line per file.
            if (text.next() % 80'000 == 0)
                content += kPlanted[text.next() % kPlanted.size()];
            else
                content += text.line();
            content += '\n';
        }
        std::ofstream(root / relative, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        paths.push_back(relative);
    }
    return paths;
}

double peer_millis(std::filesystem::path const& root, std::vector<std::string> const& flags, std::string const& pattern,
                   std::vector<std::string> const& paths) {
    std::vector<std::string> args = {"rg", "-j1", "-n"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back("-e");
    args.push_back(pattern);
    args.insert(args.end(), paths.begin(), paths.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    auto start = Timer::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) != 0) fail("cannot start rg");
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = millis_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("rg found nothing or failed");
    return elapsed;
}

struct Case {
    char const* name;
    std::string pattern;
    bool ignore_case;
    bool literal;
    std::vector<std::string> rg_flags;
};

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main() {
    corbelwick::test_support::TempDir const temp("cw-bench-search");
    std::filesystem::path const& dir = temp.path();

    auto opened = LocalHost::open(dir / "data");
    if (!opened) fail(opened.error().text());
    std::shared_ptr<LocalHost> host = *opened;
    auto bound = host->workspaces().ensure_bound("bench-user", "bench-thread", std::nullopt, std::nullopt);
    if (!bound) fail(bound.error().text());
    auto paths = generate_tree(bound->path);
    std::printf("search: %d files of %.1f MiB in %s\n", kFiles, kFileBytes / 1048576.0, dir.c_str());

    // Peak memory from here on: the search, not the generation of the files.
    { std::ofstream("/proc/self/clear_refs") << "5"; }

    std::vector<Case> const cases = {
        {"literal", "corbelwick_trace_point(", false, true, {"-F"}},
        {"case-insensitive word", "deadbeefcafe", true, false, {"-i"}},
        {"alternation of five words", "frobnicator|zorblat|wibblewobble|snarfblat|quuxalpha", false, false, {}},
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    double worst = 1e9, worst_ours = 0, worst_peer = 0;
    std::string missed;
    for (auto const& c : cases) {
        double ours = 1e18, peer = 1e18;
        std::size_t matches = 0;
        for (int round = 0; round < kRounds; ++round) {
            auto start = Timer::now();
            auto result = local_host::grep_workspace_files(host->workspaces(), {"bench-user", "bench-thread", bound->id},
                                                           paths, c.pattern, c.ignore_case, false, c.literal, stop);
            ours = std::min(ours, millis_since(start));
            if (!result) fail(result.error().text());
            if ((*result)["truncated"] == true || (*result)["visited"] != kFiles || !(*result)["skipped"].empty())
                fail(std::string(c.name) + ": not a full search");
            matches = (*result)["matches"].size();
            peer = std::min(peer, peer_millis(bound->path, c.rg_flags, c.pattern, paths));
        }
        double ratio = peer / ours;
        bool const met = ratio >= kGoal;
        std::printf("search: %-26s ours %7.1f ms, rg -j1 %7.1f ms, ratio %.2f (%zu matching lines), goal %.2f %s\n",
                    c.name, ours, peer, ratio, matches, kGoal, met ? "met" : "NOT met");
        if (!met) missed += std::string(missed.empty() ? "" : ", ") + c.name;
        if (ratio < worst) {
            worst = ratio;
            worst_ours = ours;
            worst_peer = peer;
        }
    }
    // Where our time goes: reading the files as the search reads them (opened beneath
    // the workspace, in pieces into one small buffer), and that with the text check and
    // line count, without any matching.
    UniqueFd const root(::open(bound->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Page-aligned, as the search's buffer is (the kernel copies faster between equally
    // aligned addresses).
    std::vector<char> memory(ArrivingText::kPieceBytes + 4096);
    std::span<char> const piece(memory.data() + (4096 - reinterpret_cast<std::uintptr_t>(memory.data()) % 4096) % 4096,
                                ArrivingText::kPieceBytes);
    auto read_files = [&](bool check) {
        for (auto const& path : paths) {
            auto file = LimitedRead::open(root.get(), path, search_limits::kMaxFileBytes);
            if (!file) fail(file.error().text());
            for (;;) {
                auto got = file->read_some(piece.data(), piece.size());
                if (!got) fail(got.error().text());
                if (*got == 0) break;
                // The generated files are ASCII: no piece ends inside a character.
                if (check && !searchable_text_line_feeds({piece.data(), *got})) fail("unexpected content");
            }
        }
    };
    double read_only = 1e18, checked = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Timer::now();
        read_files(false);
        read_only = std::min(read_only, millis_since(start));
        start = Timer::now();
        read_files(true);
        checked = std::min(checked, millis_since(start));
    }
    std::printf("search: reading the files alone %.1f ms, with the UTF-8/NUL check and line count %.1f ms\n",
                read_only, checked);
    std::printf("search: peak memory %.1f MiB (VmHWM while searching)\n", static_cast<double>(peak_kib()) / 1024.0);
    if (missed.empty())
        std::printf("search: goal met: every kind at least %.2f of rg -j1's speed\n", kGoal);
    else
        std::printf("search: goal NOT met: %s below %.2f of rg -j1's speed\n", missed.c_str(), kGoal);
    std::printf("search: ratio %.2f (ours %.1f ms, peer %.1f ms)\n", worst, worst_ours, worst_peer);
    return 0;
}
