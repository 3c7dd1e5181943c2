#pragma once
// The invocation journal: every admitted call is recorded under its invocation ID in the
// table local_invocations before its action runs, and its result after, so that an ID is
// executed at most once whatever the service resends and whatever happens to the process.
//
// LocalHost::dispatch hands every admitted call to the journal with its action's rule
// and the action to run, and the journal decides whether the action runs. The rules
// (durability, how long a result is kept) are explained in journal_rule.hpp.
//
// Stored results that carry file content are scrubbed to the marker {"expired": true}
// once the call's deadline has passed by kScrubMargin: a repeat reaches the journal only
// before the deadline, so after it the content would serve no one. Rows, fingerprints
// and states are never deleted or changed by the scrub. The scrub runs in small batches
// on a worker thread of the journal (at start-up, then periodically and after every few
// calls) and gives the freed pages back to the file system (incremental vacuum). The
// same worker copies the write-ahead log into the database file once it has grown
// (wal_checkpointer.hpp), so no call waits for that copy.
//
// Thread-safety: every operation may be called from any thread. Each journal step and
// each scrub batch takes the database mutex (StateStore) for that step only; it is never held
// while an action runs. The journal's own mutex guards its settings and the worker's
// schedule and is never held together with the database mutex.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "local_host/host_error.hpp"
#include "local_host/invocation.hpp"
#include "local_host/journal/journal_rule.hpp"
#include "local_host/store/state_store.hpp"
#include "local_host/store/wal_checkpointer.hpp"

namespace corbelwick::local_host {

// The compact canonical JSON of [owner, thread, action, payload]: two calls have the same
// fingerprint when they agree in owner, thread, action and payload value, whatever the
// key order or spacing of the payload on the wire. Nullopt when one of those texts is not
// UTF-8: the writer would stand U+FFFD in for the bytes, so two calls that differ only
// there would share a fingerprint (and one would get the other's stored result).
std::optional<std::string> invocation_fingerprint(std::string_view owner, std::string_view thread,
                                                  std::string_view action, nlohmann::json const& payload);

// How long past its deadline a call's content stays: a wall clock stepped back by less
// than this cannot make the scrub run before a repeat could still arrive.
inline constexpr std::chrono::minutes kScrubMargin{10};

// When the worker scrubs: at start-up, then every `interval` or after `calls_per_pass`
// journaled calls, whichever comes first. Each batch holds the database mutex for at
// most `rows_per_batch` rows, each vacuum step for a fixed number of pages.
struct ScrubSchedule {
    bool background = true;  // false: only scrub_expired() scrubs (tests, benchmarks)
    std::chrono::milliseconds interval = std::chrono::minutes(5);
    int calls_per_pass = 64;
    int rows_per_batch = 16;
};

struct ScrubReport {
    std::int64_t scrubbed_rows = 0;
    std::int64_t freed_pages = 0;
};

class InvocationJournal {
public:
    // `store` outlives the journal; `rule_of` gives the rule of the actions of rows
    // written by older versions (initialize()). `clock` is the wall clock the scrub
    // compares deadlines with (null: the system's), `schedule` when it scrubs.
    InvocationJournal(StateStore& store, JournalRuleOf rule_of, std::shared_ptr<Clock const> clock = nullptr,
                      ScrubSchedule schedule = {});
    // Stops the worker and waits for its current batch.
    ~InvocationJournal();

    InvocationJournal(InvocationJournal const&) = delete;
    InvocationJournal& operator=(InvocationJournal const&) = delete;

    // Creates the journal table or migrates an older one, marks calls left "running" by
    // an earlier process as "unknown", lets the database file shrink (incremental
    // vacuum), and starts the worker (unless the schedule says otherwise), which then
    // also takes the log copies over from SQLite. Called once at start-up, before any
    // invocation arrives.
    HostResult<void> initialize();

    // Runs `action` for the invocation at most once, recording the call under `rule`: a
    // repeat with the same parameters gets the stored result, other parameters
    // "INVOCATION_CONFLICT", a call whose earlier run recorded no result
    // "OUTCOME_UNKNOWN"; a call whose texts are not UTF-8 is refused ("INVALID_CALL")
    // before anything is recorded. The call's stored content is scrubbed once its
    // deadline has passed by kScrubMargin. The answer's text is the one written for the
    // journal, or for a replay the one read from it.
    // Blocking: call it on a blocking thread.
    using Action = std::function<HostResult<nlohmann::json>()>;
    HostResult<Answer> run(Invocation const& call, JournalRule rule, Action const& action);

    // One whole scrub pass now, batch by batch, then the vacuum and a checkpoint that
    // empties the write-ahead log. Blocking. The worker calls it; so may anyone.
    HostResult<ScrubReport> scrub_expired();

private:
    void run_worker();
    void note_call();
    static int on_wal_commit(void* self, sqlite3* db, char const* name, int pages);
    std::int64_t now_ms() const;

    StateStore& store_;
    JournalRuleOf rule_of_;
    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<Clock const> clock_;
    ScrubSchedule schedule_;
    std::condition_variable wake_;
    int calls_since_pass_ = 0;
    bool checkpoint_due_ = false;
    bool stopping_ = false;
    bool watches_wal_ = false;  // the commit hook is set on the store's connection
    WalCheckpointer checkpointer_;  // the worker's alone
    std::thread worker_;  // last: started by initialize(), joined by the destructor
};

}  // namespace corbelwick::local_host
