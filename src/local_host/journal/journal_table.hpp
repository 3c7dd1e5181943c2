#pragma once
// The table local_invocations and every statement the journal runs on it. Each function
// expects the database mutex to be held by its caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "local_host/host_error.hpp"
#include "local_host/journal/journal_rule.hpp"
#include "local_host/store/sqlite.hpp"

namespace corbelwick::local_host::journal_table {

// The stored result of a call whose content is not kept.
inline constexpr std::string_view kExpiredMarker = R"({"expired":true})";

// Creates the table, or brings an older one up to date, in one transaction: the columns
// `deadline` (Unix milliseconds), `holds_content` (1 while the stored result still
// carries content to scrub) and `result_content` (the bytes of the result's "content"
// where they are kept apart from its JSON, stored_result.hpp) are added where missing. Rows recorded before the journal
// knew deadlines keep their values; those whose stored result carries content get
// `legacy_deadline_ms` as their deadline (`rule_of` tells by the action's name). Then
// calls left "running" become "unknown".
HostResult<void> prepare(sqlite::Database& db, std::int64_t legacy_deadline_ms, JournalRuleOf rule_of);

// Switches the file to incremental auto-vacuum (a one-time VACUUM for a file made
// before) and has deleted content overwritten inside the pages that keep living.
HostResult<void> enable_shrinking(sqlite::Database& db);

struct Row {
    std::string fingerprint;
    std::string state;
    std::optional<std::string> result;
    std::optional<std::string> result_content;
};
HostResult<std::optional<Row>> find(sqlite::Database& db, std::string_view id);
HostResult<void> insert_running(sqlite::Database& db, std::string_view id, std::string_view fingerprint,
                                std::int64_t deadline_ms);
// `content`: the bytes kept apart from `result`, if any.
HostResult<void> store_result(sqlite::Database& db, std::string_view id, std::string_view result,
                              std::optional<std::string_view> content, bool holds_content);

// Replaces the content of at most `rows` stored results whose deadline is before
// `cutoff_ms` by the marker (bytes kept apart go too), in one statement (so all or none of the batch); the number
// replaced.
HostResult<std::int64_t> scrub_batch(sqlite::Database& db, std::int64_t cutoff_ms, std::int64_t rows);

// Returns at most 256 free pages to the file system.
struct VacuumStep {
    std::int64_t freed = 0;
    std::int64_t left = 0;  // free pages still in the file
};
HostResult<VacuumStep> vacuum_step(sqlite::Database& db);

// Copies the write-ahead log into the file and truncates the log, so no frame written
// before the scrub survives in it.
HostResult<void> checkpoint(sqlite::Database& db);

}  // namespace corbelwick::local_host::journal_table
