// Journaled "workspace.check" calls through LocalHost::dispatch on one thread, against a
// plain SQLite loop that does what the journal must do at least: one insert and one
// update per call, each its own transaction, with the same pragmas, in the same
// directory. The journal's own cost beyond that (lookup, fingerprint, the check's
// queries and directory checks) is what the ratio shows. The check is read-only, so its
// rows no longer wait for the disk; a second line measures "command.cancel" calls, whose
// rows wait for it as the peer's do.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "local_host/local_host.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace corbelwick::local_host;
using Clock = std::chrono::steady_clock;

// Many short alternating rounds: the disk's speed drifts (other work on the machine), and
// each pair of rounds sees nearly the same disk. The figure is the median of the pairs'
// ratios; the rates printed are over all rounds.
constexpr auto kRoundTime = std::chrono::milliseconds(150);
constexpr int kRounds = 40;

[[noreturn]] void fail(std::string const& what) {
    std::fprintf(stderr, "bench_journal: %s\n", what.c_str());
    std::exit(1);
}

class OurJournal {
public:
    // `effectful`: "command.cancel" calls, whose rows wait for the disk like the peer's,
    // instead of the read-only "workspace.check", whose rows do not.
    OurJournal(std::filesystem::path const& data, bool effectful) : effectful_(effectful) {
        auto opened = LocalHost::open(data);
        if (!opened)
            fail(opened.error().text());
        host_ = opened.value();
        auto bound = host_->workspaces().ensure_bound("bench-user", "bench-thread", std::nullopt, std::nullopt);
        if (!bound)
            fail(bound.error().text());
        payload_ = Json{{"workspaceId", bound->id}};
    }

    void call(long n) {
        auto lease = host_->admission().enter();
        auto id = "ours-" + std::to_string(n);
        auto answer = effectful_ ? host_->dispatch({id, "bench-user", "bench-thread", "command.cancel",
                                                    Json{{"executionId", "none"}}, kNoDeadline})
                                 : host_->dispatch({id, "bench-user", "bench-thread", "workspace.check", payload_, kNoDeadline});
        if (!answer)
            fail(answer.error().text());
    }

private:
    bool effectful_;
    std::shared_ptr<LocalHost> host_;
    Json payload_;
};

class PlainLoop {
public:
    explicit PlainLoop(std::filesystem::path const& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            fail("cannot open the peer database");
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
             "CREATE TABLE IF NOT EXISTS calls(id TEXT PRIMARY KEY,payload TEXT NOT NULL,state TEXT NOT NULL,"
             "result TEXT);");
        prepare("INSERT INTO calls(id,payload,state) VALUES(?1,?2,'running')", &insert_);
        prepare("UPDATE calls SET state='done',result=?2 WHERE id=?1", &update_);
    }
    ~PlainLoop() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(update_);
        sqlite3_close(db_);
    }

    void call(long n) {
        auto id = "peer-" + std::to_string(n);
        static constexpr char kPayload[] = R"(["bench-user","bench-thread","workspace.check",{}])";
        static constexpr char kResult[] = R"({"ready":true})";
        sqlite3_bind_text(insert_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_, 2, kPayload, -1, SQLITE_STATIC);
        run(insert_);
        sqlite3_bind_text(update_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(update_, 2, kResult, -1, SQLITE_STATIC);
        run(update_);
    }

private:
    void exec(char const* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db_));
    }
    void prepare(char const* sql, sqlite3_stmt** out) {
        if (sqlite3_prepare_v2(db_, sql, -1, out, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db_));
    }
    void run(sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE)
            fail(sqlite3_errmsg(db_));
        sqlite3_reset(statement);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
};

struct Round {
    long calls = 0;
    double seconds = 0;
    double rate() const { return static_cast<double>(calls) / seconds; }
};

// Calls `call` for one round.
template <class Loop>
Round run_round(Loop& loop, long& next_id) {
    Round round;
    auto const start = Clock::now();
    auto now = start;
    while (now < start + kRoundTime) {
        loop.call(next_id++);
        ++round.calls;
        now = Clock::now();
    }
    round.seconds = std::chrono::duration<double>(now - start).count();
    return round;
}

}  // namespace

int main() {
    corbelwick::test_support::TempDir const temp("cw-bench-journal");
    std::filesystem::path const& dir = temp.path();
    Round ours_total, peer_total, effectful_total;
    std::vector<double> ratios, effectful_ratios;
    {
        OurJournal ours(dir / "data", false);
        OurJournal effectful(dir / "data-effectful", true);
        PlainLoop peer(dir / "peer.sqlite3");
        long ours_id = 0, effectful_id = 0, peer_id = 0;
        for (int i = 0; i < 20; ++i) {  // warm the caches and the files
            ours.call(ours_id++);
            effectful.call(effectful_id++);
            peer.call(peer_id++);
        }
        // Alternating rounds, so a drift of the disk affects all alike.
        for (int i = 0; i < kRounds; ++i) {
            auto a = run_round(ours, ours_id);
            auto b = run_round(peer, peer_id);
            auto c = run_round(effectful, effectful_id);
            ratios.push_back(a.rate() / b.rate());
            effectful_ratios.push_back(c.rate() / b.rate());
            ours_total.calls += a.calls, ours_total.seconds += a.seconds;
            peer_total.calls += b.calls, peer_total.seconds += b.seconds;
            effectful_total.calls += c.calls, effectful_total.seconds += c.seconds;
        }
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(effectful_ratios.begin(), effectful_ratios.end());
    // The read-only check's rows no longer wait for the disk, the peer's still do: the
    // effectful line shows the journal's cost where both wait.
    std::printf("  effectful calls (command.cancel): ratio %.3f (%.1f calls/s)\n",
                effectful_ratios[effectful_ratios.size() / 2], effectful_total.rate());
    double const median = ratios[ratios.size() / 2];
    std::printf("journal: ratio %.3f (ours %.1f calls/s, peer %.1f calls/s)\n", median, ours_total.rate(),
                peer_total.rate());
    return 0;
}
