// The journal's disk use against the bytes it served: 200 "file.read" calls of a 1 MiB
// file through LocalHost::dispatch, each with a deadline that has already passed, then one
// scrub pass. Prints the database size (file and write-ahead log) before and after the
// scrub beside the bytes read; the ratio is bytes read / size after, so a journal that
// kept a copy of every read would score below 1.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "common/clock.hpp"
#include "local_host/local_host.hpp"

namespace {

using namespace corbelwick;
using namespace corbelwick::local_host;

constexpr int kCalls = 200;
constexpr std::size_t kFileBytes = 1 << 20;

[[noreturn]] void fail(std::string const& what) {
    std::fprintf(stderr, "bench_journal_growth: %s\n", what.c_str());
    std::exit(1);
}

std::uintmax_t database_size(std::filesystem::path const& data) {
    auto const file = data / "local-host" / "state.sqlite3";
    auto wal = file;
    wal += "-wal";
    std::error_code missing;
    auto const wal_size = std::filesystem::file_size(wal, missing);
    return std::filesystem::file_size(file) + (missing ? 0 : wal_size);
}

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cw-bench-journal-growth-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        fail("mkdtemp failed");
    std::filesystem::path const dir = pattern;
    auto const data = dir / "data";

    // The pass below is the one measured; the worker would scrub the same rows meanwhile.
    auto opened = LocalHost::open({.data_dir = data, .scrub = {.background = false}});
    if (!opened)
        fail(opened.error().text());
    auto host = opened.value();
    auto workspace = host->workspaces().ensure_bound("bench-user", "bench-thread", std::nullopt, std::nullopt);
    if (!workspace)
        fail(workspace.error().text());
    {
        std::string bytes(kFileBytes, '\0');
        std::mt19937_64 random(7);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        std::ofstream(workspace->path / "big.bin", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Passed by more than the safety margin: the service would answer a repeat
    // "CALL_EXPIRED" without asking the journal.
    auto const passed = static_cast<std::uint64_t>(
        unix_millis(std::chrono::system_clock::now() - kScrubMargin - std::chrono::minutes(1)));
    Json const payload{{"workspaceId", workspace->id}, {"path", "big.bin"}};
    std::uintmax_t bytes_read = 0;
    for (int i = 0; i < kCalls; ++i) {
        auto lease = host->admission().enter();
        if (!lease)
            fail("admission refused");
        auto answer = host->dispatch(
            {"read-" + std::to_string(i), "bench-user", "bench-thread", "file.read", payload, passed});
        if (!answer)
            fail(answer.error().text());
        bytes_read += kFileBytes;
    }
    auto const before = database_size(data);

    auto const start = std::chrono::steady_clock::now();
    auto report = host->journal().scrub_expired();
    if (!report)
        fail(report.error().text());
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto const after = database_size(data);
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    std::printf("%d reads of %zu bytes with passed deadlines\n", kCalls, kFileBytes);
    std::printf("  database before the scrub: %12ju bytes\n", before);
    std::printf("  database after the scrub:  %12ju bytes (%lld rows scrubbed, %lld pages freed, %.2f s)\n", after,
                static_cast<long long>(report->scrubbed_rows), static_cast<long long>(report->freed_pages), seconds);
    std::printf("journal_growth: ratio %.1f (ours %ju bytes, peer %ju bytes)\n",
                static_cast<double>(bytes_read) / static_cast<double>(after), after, bytes_read);
    return 0;
}
