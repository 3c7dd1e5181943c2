#pragma once
// How the invocation journal treats the calls of one action. Each action states its rule
// in the action table (action_table.cpp):
//
// - Effect. A call that changes something (a file, a directory, a binding, a command's
//   run, a cancellation) must never run twice, even across a power cut, so its journal
//   rows are committed durably (synchronous FULL). A read-only call gains nothing from
//   surviving a power cut: if its rows are lost, a repeat reads again, which is what a
//   first call would have done; its rows are committed without waiting for the disk
//   (synchronous NORMAL). A crash of the process loses neither (write-ahead log).
// - Stored result. A repeat of a call gets its stored result, but only until the call's
//   deadline (later repeats are answered "CALL_EXPIRED" before they reach the journal).
//   A result that carries file content (reads, listings, searches, chunks, command
//   output) is therefore replaced by the marker {"expired": true} once the deadline has
//   passed by a safety margin, so the journal keeps no copy of the user's files.
// - Content form. A chunk of a chunked read is mostly file bytes in base64; the journal
//   keeps those bytes apart from the result's JSON, as a blob (a quarter smaller, and no
//   JSON text of 700 KB to write and copy), and puts the identical base64 back on a
//   repeat.
//
// An action the table does not know gets kSafeJournalRule: changing something and
// carrying content, the safe choice on both counts. An action is given a weaker rule
// only when it is known to earn it.

#include <string_view>

namespace corbelwick::local_host {

enum class CallEffect {
    read_only,        // committed with synchronous NORMAL
    changes_state,    // committed with synchronous FULL
};

enum class StoredResult {
    kept,           // the result as returned, for good
    until_deadline,  // the result as returned, scrubbed to the marker after the deadline
    marker_only,    // never the content: the marker from the start
};

enum class ContentForm {
    in_json,      // the whole result as JSON text
    bytes_apart,  // the result's base64 member "content" kept as its bytes
};

struct JournalRule {
    CallEffect effect;
    StoredResult stored;
    ContentForm content = ContentForm::in_json;
};

inline constexpr JournalRule kSafeJournalRule{CallEffect::changes_state, StoredResult::until_deadline};

// The rule of an action by its name (the action table's find_action), for rows the
// journal reads back without their action at hand.
using JournalRuleOf = JournalRule (*)(std::string_view action);

}  // namespace corbelwick::local_host
