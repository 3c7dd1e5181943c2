#include "local_host/journal/journal_table.hpp"

#include <limits>
#include <set>
#include <vector>


namespace corbelwick::local_host::journal_table {

namespace {

constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS local_invocations(id TEXT PRIMARY KEY,payload TEXT NOT NULL,state TEXT NOT "
    "NULL,result TEXT);";
constexpr char kAddDeadline[] = "ALTER TABLE local_invocations ADD COLUMN deadline INTEGER;";
constexpr char kAddHoldsContent[] =
    "ALTER TABLE local_invocations ADD COLUMN holds_content INTEGER NOT NULL DEFAULT 0;";
constexpr char kAddResultContent[] = "ALTER TABLE local_invocations ADD COLUMN result_content BLOB;";
// The scrub finds its rows through this index alone: the table itself grows for ever.
constexpr char kCreateExpiringIndex[] =
    "CREATE INDEX IF NOT EXISTS local_invocations_expiring ON local_invocations(deadline) WHERE holds_content=1;";
constexpr char kCloseRunning[] = "UPDATE local_invocations SET state='unknown' WHERE state='running';";

// Finished rows of an older table, with the action read from their fingerprint (a JSON
// array [owner, thread, action, payload]).
constexpr char kLegacyResults[] =
    "SELECT rowid,json_extract(payload,'$[2]') FROM local_invocations WHERE state='done' AND result IS NOT NULL "
    "AND json_valid(payload) AND json_type(payload,'$[2]')='text'";
constexpr char kMarkLegacy[] = "UPDATE local_invocations SET holds_content=1,deadline=?2 WHERE rowid=?1";

HostResult<std::set<std::string>> columns(sqlite::Database& db) {
    auto statement = TRY(db.prepare("PRAGMA table_info(local_invocations)"));
    TRY(statement.bind({}));
    std::set<std::string> names;
    while (TRY(statement.step()))
        names.insert(TRY(statement.text(1)));
    return names;
}

HostResult<std::int64_t> pragma_value(sqlite::Database& db, char const* sql) {
    auto statement = TRY(db.prepare(sql));
    TRY(statement.bind({}));
    if (!TRY(statement.step()))
        return HostError::database("query returned no rows");
    return TRY(statement.int64(0));
}

// Rows from before deadlines were recorded: those whose stored result carries content
// get the given deadline.
HostResult<void> mark_legacy_results(sqlite::Database& db, std::int64_t deadline_ms, JournalRuleOf rule_of) {
    std::vector<std::int64_t> rows;
    {
        auto statement = TRY(db.prepare(kLegacyResults));
        TRY(statement.bind({}));
        while (TRY(statement.step()))
            if (rule_of(TRY(statement.text(1))).stored == StoredResult::until_deadline)
                rows.push_back(TRY(statement.int64(0)));
    }
    for (auto row : rows)
        TRY(db.execute(kMarkLegacy, {row, deadline_ms}));
    return {};
}

}  // namespace

HostResult<void> prepare(sqlite::Database& db, std::int64_t legacy_deadline_ms, JournalRuleOf rule_of) {
    auto transaction = TRY(sqlite::Transaction::begin_immediate(db));
    TRY(db.execute_batch(kCreate));
    auto const present = TRY(columns(db));
    if (!present.contains("deadline"))
        TRY(db.execute_batch(kAddDeadline));
    if (!present.contains("holds_content")) {
        TRY(db.execute_batch(kAddHoldsContent));
        TRY(mark_legacy_results(db, legacy_deadline_ms, rule_of));
    }
    // Rows from before keep their whole result in `result`: NULL here.
    if (!present.contains("result_content"))
        TRY(db.execute_batch(kAddResultContent));
    TRY(db.execute_batch(kCreateExpiringIndex));
    TRY(db.execute_batch(kCloseRunning));
    TRY(transaction.commit());
    return {};
}

HostResult<void> enable_shrinking(sqlite::Database& db) {
    // FAST overwrites deleted content in the pages that stay in use, without extra
    // writes; freed pages leave the file through the incremental vacuum.
    TRY(db.execute_batch("PRAGMA secure_delete=FAST;"));
    constexpr std::int64_t kIncremental = 2;
    if (TRY(pragma_value(db, "PRAGMA auto_vacuum")) == kIncremental)
        return {};
    // The mode of a file that already has tables changes only through a VACUUM.
    return db.execute_batch("PRAGMA auto_vacuum=INCREMENTAL; VACUUM;");
}

HostResult<std::optional<Row>> find(sqlite::Database& db, std::string_view id) {
    auto lookup = TRY(db.prepare("SELECT payload,state,result,result_content FROM local_invocations WHERE id=?1"));
    TRY(lookup.bind({id}));
    if (!TRY(lookup.step()))
        return std::optional<Row>();
    Row row;
    row.fingerprint = TRY(lookup.text(0));
    row.state = TRY(lookup.text(1));
    row.result = TRY(lookup.optional_text(2));
    row.result_content = TRY(lookup.optional_blob(3));
    return std::optional<Row>(std::move(row));
}

HostResult<void> insert_running(sqlite::Database& db, std::string_view id, std::string_view fingerprint,
                                std::int64_t deadline_ms) {
    TRY(db.execute("INSERT INTO local_invocations(id,payload,state,deadline) VALUES(?1,?2,'running',?3)",
                   {id, fingerprint, deadline_ms}));
    return {};
}

HostResult<void> store_result(sqlite::Database& db, std::string_view id, std::string_view result,
                              std::optional<std::string_view> content, bool holds_content) {
    sqlite::Value const bytes = content ? sqlite::Value(sqlite::Blob{*content}) : sqlite::Value();
    TRY(db.execute("UPDATE local_invocations SET state='done',result=?2,holds_content=?3,result_content=?4 WHERE id=?1",
                   {id, result, std::int64_t{holds_content ? 1 : 0}, bytes}));
    return {};
}

HostResult<std::int64_t> scrub_batch(sqlite::Database& db, std::int64_t cutoff_ms, std::int64_t rows) {
    return TRY(db.execute("UPDATE local_invocations SET result=?1,result_content=NULL,holds_content=0 WHERE rowid IN (SELECT rowid FROM "
                          "local_invocations WHERE holds_content=1 AND deadline<?2 LIMIT ?3)",
                          {kExpiredMarker, cutoff_ms, rows}));
}

HostResult<VacuumStep> vacuum_step(sqlite::Database& db) {
    auto const before = TRY(pragma_value(db, "PRAGMA freelist_count"));
    if (before == 0)
        return VacuumStep{};
    TRY(db.execute_batch("PRAGMA incremental_vacuum(256);"));
    auto const after = TRY(pragma_value(db, "PRAGMA freelist_count"));
    return VacuumStep{before - after, after};
}

HostResult<void> checkpoint(sqlite::Database& db) { return db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); }

}  // namespace corbelwick::local_host::journal_table
