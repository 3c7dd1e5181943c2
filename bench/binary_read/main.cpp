// A 20 MiB workspace file fetched through "file.binary.begin" and every
// "file.binary.chunk" call via LocalHost::dispatch (journal included), against
// `base64 FILE > /dev/null` on the same file in the same run. Throughput in MB/s of file
// bytes (10^6 bytes per MB); the best of several rounds each.
//
// Also prints where our time goes: the same calls through perform alone (no journal), as
// many journaled calls with tiny results (the commits alone), and the base64 encoding.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/base64.hpp"
#include "common/clock.hpp"
#include "local_host/actions/action_table.hpp"
#include "local_host/local_host.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace corbelwick;
using namespace corbelwick::local_host;
using Timer = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = 20 * 1024 * 1024;
constexpr int kRounds = 5;

double seconds_since(Timer::time_point start) {
    return std::chrono::duration<double>(Timer::now() - start).count();
}

[[noreturn]] void fail(std::string const& what) {
    std::fprintf(stderr, "bench_binary_read: %s\n", what.c_str());
    std::exit(1);
}

// One whole transfer; `run(action, payload)` performs one call.
template <class Run>
void transfer(Run&& run, std::string const& workspace_id) {
    auto begun = run("file.binary.begin", Json{{"workspaceId", workspace_id}, {"path", "big.bin"}});
    if (!begun) fail("begin: " + begun.error().text());
    std::string const id = (*begun)["transferId"];
    std::size_t total = 0;
    for (std::uint64_t offset = 0;; offset += 524'288) {
        auto piece = run("file.binary.chunk",
                         Json{{"workspaceId", workspace_id}, {"path", "big.bin"}, {"transferId", id}, {"offset", offset}});
        if (!piece) fail("chunk: " + piece.error().text());
        total += (*piece)["content"].template get_ref<std::string const&>().size();
        if ((*piece)["done"] == true) break;
    }
    // Every chunk is a whole 512 KiB piece, encoded on its own.
    if (total != kFileBytes / 524'288 * 699'052) fail("short transfer");
    auto closed = run("file.binary.close", Json{{"workspaceId", workspace_id}, {"path", "big.bin"}, {"transferId", id}});
    if (!closed) fail("close: " + closed.error().text());
}

double peer_seconds(std::filesystem::path const& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string const path = file.string();
    char* argv[] = {const_cast<char*>("base64"), const_cast<char*>(path.c_str()), nullptr};
    auto start = Timer::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "base64", &actions, nullptr, argv, environ) != 0) fail("cannot start base64");
    int status = 0;
    waitpid(pid, &status, 0);
    double const elapsed = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("base64 failed");
    return elapsed;
}

}  // namespace

int main() {
    corbelwick::test_support::TempDir const temp("cw-bench-binary-read");
    std::filesystem::path const& dir = temp.path();

    auto opened = LocalHost::open(dir / "data");
    if (!opened) fail(opened.error().text());
    auto host = opened.value();
    auto workspace = host->workspaces().ensure_bound("bench-user", "bench-thread", std::nullopt, std::nullopt);
    if (!workspace) fail(workspace.error().text());
    std::string const workspace_id = workspace->id;
    auto const file = workspace->path / "big.bin";
    {
        std::string bytes(kFileBytes, '\0');
        std::mt19937_64 random(42);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    int call_number = 0;
    auto journaled = [&](std::string_view action, Json payload) {
        auto lease = host->admission().enter();
        if (!lease) fail("admission");
        // As the service sends them: a deadline a minute ahead.
        auto const deadline = static_cast<std::uint64_t>(unix_millis(std::chrono::system_clock::now()) + 60'000);
        auto answer = host->dispatch({"bench-" + std::to_string(++call_number), "bench-user", "bench-thread",
                                      std::string(action), std::move(payload), deadline});
        if (!answer) return HostResult<Json>(std::move(answer).error());
        return HostResult<Json>(std::move(answer->value));
    };
    auto direct = [&](std::string_view action, Json const& payload) {
        return perform(host->action_context(), {"direct", "bench-user", "bench-thread", std::string(action), payload});
    };

    double ours = 1e9, unjournaled = 1e9, peer = 1e9, encode_only = 1e9, small_calls = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Timer::now();
        transfer(journaled, workspace_id);
        ours = std::min(ours, seconds_since(start));

        start = Timer::now();
        transfer(direct, workspace_id);
        unjournaled = std::min(unjournaled, seconds_since(start));

        peer = std::min(peer, peer_seconds(file));

        // The same number of journaled calls with tiny results: the cost of the commits
        // themselves, without the chunk contents stored in the journal.
        start = Timer::now();
        for (int i = 0; i < 42; ++i) {
            auto closed = journaled("file.binary.close",
                                    Json{{"workspaceId", workspace_id}, {"path", "big.bin"}, {"transferId", "none"}});
            if (!closed) fail("close: " + closed.error().text());
        }
        small_calls = std::min(small_calls, seconds_since(start));

        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        start = Timer::now();
        std::size_t encoded = 0;
        for (std::size_t offset = 0; offset < bytes.size(); offset += 524'288)
            encoded += base64_encode(std::string_view(bytes).substr(offset, 524'288)).size();
        encode_only = std::min(encode_only, seconds_since(start));
        if (encoded == 0) fail("encode");
    }

    double const mb = static_cast<double>(kFileBytes) / 1e6;
    std::printf("transfer of %.1f MB in 40 chunks + begin + close, best of %d rounds\n", mb, kRounds);
    std::printf("  journaled (LocalHost::dispatch): %8.3f s  %8.1f MB/s\n", ours, mb / ours);
    std::printf("  perform alone (no journal):    %8.3f s  %8.1f MB/s\n", unjournaled, mb / unjournaled);
    std::printf("  base64 encoding alone:         %8.3f s  %8.1f MB/s\n", encode_only, mb / encode_only);
    std::printf("  journal share of our time:     %7.1f %%\n", 100.0 * (ours - unjournaled) / ours);
    std::printf("  42 journaled calls, tiny results: %6.3f s (commits with synchronous FULL alone)\n", small_calls);
    std::printf("  storing the chunk results:     %8.3f s (about %.0f MB of chunk bytes written to the journal)\n",
                std::max(0.0, ours - unjournaled - small_calls), mb);
    std::printf("binary_read: ratio %.2f (ours %.1f MB/s, peer %.1f MB/s)\n", (mb / ours) / (mb / peer), mb / ours,
                mb / peer);
    return 0;
}
