#pragma once
// Thin RAII wrappers over the SQLite C API for the state database.
//
// SQL text is always a constant of the program; values travel only as bound parameters.
// Columns are read strictly by position and type: another stored type, or a negative
// value read as unsigned, is "LOCAL_DATABASE_ERROR".
//
// Not thread-safe: the connection is opened without SQLite's own mutex, and its owner
// (StateStore) serialises every use under one mutex.

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host::sqlite {

// Bytes bound as a BLOB. Not copied: they must outlive the statement's use (execute()
// and a statement that ends in the caller's scope both satisfy that).
struct Blob {
    std::string_view bytes;
};

// One bound parameter: NULL, a 64-bit integer, a text or a blob.
using Value = std::variant<std::monostate, std::int64_t, std::string_view, Blob>;

// An unsigned 64-bit value (device, inode) as the INTEGER it is stored as; a value above
// 2^63 - 1 cannot be stored.
HostResult<Value> unsigned_value(std::uint64_t value);

class Statement {
public:
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), cached_busy_(std::exchange(other.cached_busy_, nullptr)) {}
    Statement& operator=(Statement&&) = delete;
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;
    ~Statement();

    // Binds ?1..?N; the count must equal the statement's parameter count.
    HostResult<void> bind(std::initializer_list<Value> values);
    // Advances: true when a row is ready, false when the statement is done.
    HostResult<bool> step();

    HostResult<std::string> text(int column) const;
    HostResult<std::optional<std::string>> optional_text(int column) const;
    HostResult<std::optional<std::string>> optional_blob(int column) const;
    HostResult<std::int64_t> int64(int column) const;
    HostResult<std::uint64_t> uint64(int column) const;
    HostResult<std::optional<std::uint64_t>> optional_uint64(int column) const;
    HostResult<bool> boolean(int column) const;

private:
    friend class Database;
    // As bind(), but texts are not copied either: for a statement that is run to its end
    // and reset while the bound values still live (Database::execute).
    HostResult<void> bind_borrowed(std::initializer_list<Value> values);
    HostResult<void> bind_values(std::initializer_list<Value> values, sqlite3_destructor_type text_lifetime);
    explicit Statement(sqlite3_stmt* stmt, bool* cached_busy = nullptr) : stmt_(stmt), cached_busy_(cached_busy) {}
    HostError column_error(int column, char const* wanted) const;
    sqlite3_stmt* stmt_;
    // Set for a statement borrowed from its connection's cache: it is reset and handed
    // back, not finalised, when this object ends.
    bool* cached_busy_;
};

class Database {
public:
    Database() = default;
    Database(Database&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
    Database& operator=(Database&& other) noexcept;
    Database(Database const&) = delete;
    Database& operator=(Database const&) = delete;
    ~Database();

    // Opens with the given sqlite3_open_v2 flags.
    static HostResult<Database> open(std::string const& path, int flags);

    HostResult<void> busy_timeout(int milliseconds);
    // Runs a constant batch of statements (no parameters, rows ignored).
    HostResult<void> execute_batch(char const* sql);
    // A statement for `sql`. Statements are kept prepared per text and reused (the texts
    // are the program's constants); a text already in use is prepared afresh.
    HostResult<Statement> prepare(std::string_view sql);
    // Prepares, binds and runs a statement that returns no rows; the number of changed rows.
    HostResult<int> execute(std::string_view sql, std::initializer_list<Value> values);

    bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
    sqlite3* handle() const { return db_; }

    // "LOCAL_DATABASE_ERROR" with SQLite's message for the last failure.
    HostError last_error() const;

private:
    explicit Database(sqlite3* db) : db_(db) {}
    HostResult<Statement> prepare_uncached(std::string_view sql);
    void close();

    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, CachedStatement> cache_;  // nodes never move
};

// A transaction, rolled back when it ends without commit().
//   immediate ("BEGIN IMMEDIATE"): takes the write lock at once, for read-then-write steps;
//   read ("BEGIN"): one consistent snapshot for several reads, and one lock for all of them.
class Transaction {
public:
    static HostResult<Transaction> begin_immediate(Database& db);
    static HostResult<Transaction> begin_read(Database& db);
    Transaction(Transaction&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(Transaction const&) = delete;
    Transaction& operator=(Transaction const&) = delete;
    ~Transaction();

    HostResult<void> commit();

private:
    explicit Transaction(Database* db) : db_(db) {}
    Database* db_;  // null once committed or moved from
};

}  // namespace corbelwick::local_host::sqlite
