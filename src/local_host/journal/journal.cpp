#include "local_host/journal/journal.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "common/json.hpp"
#include "local_host/host_texts.hpp"
#include "local_host/journal/journal_table.hpp"
#include "local_host/journal/stored_result.hpp"

namespace corbelwick::local_host {

namespace {

using Json = nlohmann::json;

// Rows written before the journal knew deadlines: their content is kept this long after
// the first start that knows them, far beyond any deadline a call still waiting could have.
constexpr std::chrono::hours kLegacyRowGrace{24};

HostError already_started() {
    return HostError(codes::OUTCOME_UNKNOWN, texts::kOutcomeUnknown);
}

// What a lookup under the lock decided.
struct Recorded {
    std::optional<Answer> replay;  // a finished run: its stored result is the answer, the action is not run
};

// Runs one journal step with the durability its call needs: a read-only call's commits
// do not wait for the disk (synchronous NORMAL), and FULL is restored on the connection
// before the lock is released, so every other statement keeps waiting for the disk.
template <class Step>
auto with_durability(sqlite::Database& db, CallEffect effect, Step&& step) -> decltype(step()) {
    if (effect == CallEffect::changes_state)
        return step();
    TRY(db.execute_batch("PRAGMA synchronous=NORMAL;"));
    auto result = step();
    auto restored = db.execute_batch("PRAGMA synchronous=FULL;");
    if (result && !restored)
        return std::move(restored).error();
    return result;
}

std::int64_t as_stored_millis(std::uint64_t millis) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(millis, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

}  // namespace

std::optional<std::string> invocation_fingerprint(std::string_view owner, std::string_view thread,
                                                  std::string_view action, nlohmann::json const& payload) {
    std::string out = "[";
    bool faithful = append_json_string(out, owner);
    out += ',';
    faithful &= append_json_string(out, thread);
    out += ',';
    faithful &= append_json_string(out, action);
    out += ',';
    faithful &= append_canonical_json(out, payload);
    out += ']';
    if (!faithful)
        return std::nullopt;
    return out;
}

// SQLite's own threshold for copying the log into the file.
constexpr int kCheckpointPages = 1000;

InvocationJournal::InvocationJournal(StateStore& store, JournalRuleOf rule_of, std::shared_ptr<Clock const> clock,
                                     ScrubSchedule schedule)
    : store_(store), rule_of_(rule_of), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      schedule_(schedule), checkpointer_(store.path()) {}

InvocationJournal::~InvocationJournal() {
    bool watched = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        watched = watches_wal_;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
    // Back to SQLite's own copies for whatever the connection still commits.
    if (watched)
        store_.with_database([](sqlite::Database& db) { return sqlite3_wal_autocheckpoint(db.handle(), kCheckpointPages); });
}

int InvocationJournal::on_wal_commit(void* self, sqlite3*, char const*, int pages) {
    if (pages >= kCheckpointPages) {
        auto* journal = static_cast<InvocationJournal*>(self);
        {
            std::lock_guard lock(journal->mutex_);
            journal->checkpoint_due_ = true;
        }
        journal->wake_.notify_all();
    }
    return SQLITE_OK;
}

std::int64_t InvocationJournal::now_ms() const {
    std::lock_guard lock(mutex_);
    return unix_millis(clock_->wall_now());
}

HostResult<void> InvocationJournal::initialize() {
    auto const legacy_deadline =
        now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(kLegacyRowGrace).count();
    TRY(store_.with_database([&](sqlite::Database& db) -> HostResult<void> {
        TRY(journal_table::prepare(db, legacy_deadline, rule_of_));
        return journal_table::enable_shrinking(db);
    }));
    {
        std::lock_guard lock(mutex_);
        if (!schedule_.background || worker_.joinable())
            return {};
    }
    // The hook replaces SQLite's automatic copies. It runs inside commits, under the
    // database mutex, and takes the journal's mutex after it: the journal's mutex is
    // never held while the database mutex is taken.
    store_.with_database([this](sqlite::Database& db) {
        sqlite3_wal_hook(db.handle(), &InvocationJournal::on_wal_commit, this);
        return 0;
    });
    std::lock_guard lock(mutex_);
    watches_wal_ = true;
    worker_ = std::thread([this] { run_worker(); });
    return {};
}

HostResult<Answer> InvocationJournal::run(Invocation const& call, JournalRule rule, Action const& action) {
    std::string const& id = call.id;
    auto const fingerprint = invocation_fingerprint(call.owner, call.thread, call.action, call.payload);
    if (!fingerprint)
        return HostError(codes::INVALID_CALL, texts::kInvalidInvocationTexts);

    // Lookup and insert under one holding of the lock, and in one immediate transaction so
    // that no other connection can slip in between: of two calls with the same new ID
    // exactly one records itself and runs.
    auto recorded = TRY(store_.with_database([&](sqlite::Database& db) -> HostResult<Recorded> {
        return with_durability(db, rule.effect, [&]() -> HostResult<Recorded> {
            auto transaction = TRY(sqlite::Transaction::begin_immediate(db));
            if (auto row = TRY(journal_table::find(db, id))) {
                if (row->fingerprint != *fingerprint)
                    return HostError(codes::INVOCATION_CONFLICT, texts::kInvocationConflict);
                if (row->state != "done")
                    return already_started();
                return Recorded{TRY(read_stored_result(std::move(row->result).value_or(""), row->result_content))};
            }
            TRY(journal_table::insert_running(db, id, *fingerprint, as_stored_millis(call.deadline_ms)));
            TRY(transaction.commit());
            return Recorded{};
        });
    }));
    if (recorded.replay)
        return std::move(*recorded.replay);

    // The lock is not held here: a long action must not block other calls' journal work.
    auto result = TRY(action());
    // Written once: stored as it is below, and sent to the service as it is.
    std::string text = write_canonical_json(result);

    // A folder read's content is never stored; a replay gets the marker instead.
    std::string_view stored = text;
    std::optional<ContentApart> apart;
    if (rule.stored == StoredResult::marker_only) {
        stored = journal_table::kExpiredMarker;
    } else if ((apart = content_apart(result, rule.content))) {
        stored = apart->json;
    }
    std::optional<std::string_view> const content =
        apart ? std::optional<std::string_view>(apart->bytes) : std::nullopt;
    TRY(store_.with_database([&](sqlite::Database& db) -> HostResult<void> {
        return with_durability(db, rule.effect, [&] {
            return journal_table::store_result(db, id, stored, content, rule.stored == StoredResult::until_deadline);
        });
    }));
    note_call();
    return Answer{std::move(result), std::move(text)};
}

void InvocationJournal::note_call() {
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        due = ++calls_since_pass_ >= schedule_.calls_per_pass;
    }
    if (due)
        wake_.notify_all();
}

HostResult<ScrubReport> InvocationJournal::scrub_expired() {
    std::int64_t rows_per_batch = 0;
    {
        std::lock_guard lock(mutex_);
        rows_per_batch = std::max(1, schedule_.rows_per_batch);
    }
    auto const cutoff = now_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(kScrubMargin).count();
    ScrubReport report;
    // Each batch and each vacuum step takes the lock anew, so calls interleave with them.
    for (;;) {
        auto scrubbed = TRY(store_.with_database([&](sqlite::Database& db) {
            return with_durability(db, CallEffect::read_only,
                                   [&] { return journal_table::scrub_batch(db, cutoff, rows_per_batch); });
        }));
        report.scrubbed_rows += scrubbed;
        if (scrubbed < rows_per_batch)
            break;
    }
    for (;;) {
        auto step = TRY(store_.with_database([&](sqlite::Database& db) {
            return with_durability(db, CallEffect::read_only, [&] { return journal_table::vacuum_step(db); });
        }));
        report.freed_pages += step.freed;
        if (step.left == 0 || step.freed == 0)
            break;
    }
    // Frames written before the scrub would otherwise stay in the log until overwritten.
    if (report.scrubbed_rows > 0 || report.freed_pages > 0)
        TRY(store_.with_database([](sqlite::Database& db) { return journal_table::checkpoint(db); }));
    return report;
}

void InvocationJournal::run_worker() {
    std::unique_lock lock(mutex_);
    bool pass_due = true;  // the first pass at start-up
    while (!stopping_) {
        bool const checkpoint_due = std::exchange(checkpoint_due_, false);
        if (pass_due)
            calls_since_pass_ = 0;
        lock.unlock();
        // Failures are tried again at the next occasion; nothing is lost meanwhile.
        if (checkpoint_due)
            (void)checkpointer_.checkpoint();
        if (pass_due)
            (void)scrub_expired();
        lock.lock();
        auto const interval = schedule_.interval;
        bool const woken = wake_.wait_for(lock, interval, [this] {
            return stopping_ || checkpoint_due_ || calls_since_pass_ >= schedule_.calls_per_pass;
        });
        pass_due = !woken || calls_since_pass_ >= schedule_.calls_per_pass;
    }
}

}  // namespace corbelwick::local_host
