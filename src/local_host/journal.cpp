#include "local_host/journal.hpp"

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "local_host/actions.hpp"
#include "local_host/local_host.hpp"

namespace corbelwick::local_host {

namespace {

constexpr char kFolderRead[] = "folder.read";

HostError already_started() {
    return HostError(codes::OUTCOME_UNKNOWN, "This call was already started. It will not be executed twice.");
}

// What a lookup under the lock decided.
struct Recorded {
    bool replay = false;  // a finished run: its stored result is the answer, perform is not called
    Json stored_result;
};

bool all_text_is_utf8(Json const& value) {
    if (value.is_string())
        return is_valid_utf8(value.get_ref<std::string const&>());
    if (value.is_object()) {
        for (auto const& [key, member] : value.items())
            if (!is_valid_utf8(key) || !all_text_is_utf8(member))
                return false;
    } else if (value.is_array()) {
        for (auto const& element : value)
            if (!all_text_is_utf8(element))
                return false;
    }
    return true;
}

bool fingerprint_is_faithful(std::string_view owner, std::string_view thread, std::string_view action,
                             Json const& payload) {
    return is_valid_utf8(owner) && is_valid_utf8(thread) && is_valid_utf8(action) && all_text_is_utf8(payload);
}

}  // namespace

std::string invocation_fingerprint(std::string_view owner, std::string_view thread, std::string_view action,
                                   nlohmann::json const& payload) {
    std::string out = "[";
    out += write_json_string(owner);
    out += ',';
    out += write_json_string(thread);
    out += ',';
    out += write_json_string(action);
    out += ',';
    out += write_canonical_json(payload);
    out += ']';
    return out;
}

HostResult<void> InvocationJournal::initialize() {
    return host_.with_database([](sqlite::Database& db) {
        return db.execute_batch(
            "CREATE TABLE IF NOT EXISTS local_invocations(id TEXT PRIMARY KEY,payload TEXT NOT NULL,state TEXT NOT "
            "NULL,result TEXT);"
            "UPDATE local_invocations SET state='unknown' WHERE state='running';");
    });
}

HostResult<Json> InvocationJournal::dispatch(Lease const& lease, Executions& executions, std::string_view id,
                                             std::string_view owner, std::string_view thread, std::string_view action,
                                             Json payload) {
    (void)lease;  // held by the caller for the whole dispatch; its existence is the admission
    if (executions.is_cancelled(id))
        return HostError(codes::CALL_CANCELLED, "Invocation was cancelled before execution");
    // The writer stands in U+FFFD for bytes that are not UTF-8, so two calls that differ
    // only there would share a fingerprint (and one would get the other's stored result):
    // such a call cannot be fingerprinted faithfully and is refused.
    if (!fingerprint_is_faithful(owner, thread, action, payload))
        return HostError(codes::INVALID_CALL, "Invocation texts must be valid UTF-8");
    auto const fingerprint = invocation_fingerprint(owner, thread, action, payload);

    // Lookup and insert under one holding of the lock, and in one immediate transaction so
    // that no other connection can slip in between: of two calls with the same new ID
    // exactly one records itself and runs.
    auto recorded = TRY(host_.with_database([&](sqlite::Database& db) -> HostResult<Recorded> {
        auto transaction = TRY(sqlite::Transaction::begin_immediate(db));
        auto lookup = TRY(db.prepare("SELECT payload,state,result FROM local_invocations WHERE id=?1"));
        TRY(lookup.bind({id}));
        if (TRY(lookup.step())) {
            auto stored_fingerprint = TRY(lookup.text(0));
            auto state = TRY(lookup.text(1));
            auto result = TRY(lookup.optional_text(2));
            if (stored_fingerprint != fingerprint)
                return HostError(codes::INVOCATION_CONFLICT, "Invocation parameters changed");
            if (state != "done")
                return already_started();
            auto parsed = parse_strict_json(result.value_or(""));
            if (!parsed)
                return HostError(codes::INVALID_JOURNAL, parsed.error().message);
            return Recorded{true, std::move(parsed).value()};
        }
        TRY(db.execute("INSERT INTO local_invocations(id,payload,state) VALUES(?1,?2,'running')", {id, fingerprint}));
        TRY(transaction.commit());
        return Recorded{};
    }));
    if (recorded.replay)
        return std::move(recorded.stored_result);

    // The lock is not held here: a long action must not block other calls' journal work.
    auto result = TRY(perform(ActionCall{host_, executions, id, owner, thread, action, payload}));

    // A folder read's content is never stored; a replay gets the marker instead.
    auto const stored = action == kFolderRead ? write_canonical_json(Json{{"expired", true}})
                                              : write_canonical_json(result);
    TRY(host_.with_database([&](sqlite::Database& db) -> HostResult<void> {
        TRY(db.execute("UPDATE local_invocations SET state='done',result=?2 WHERE id=?1", {id, stored}));
        return {};
    }));
    return result;
}

}  // namespace corbelwick::local_host
