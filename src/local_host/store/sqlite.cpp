#include "local_host/store/sqlite.hpp"

#include <limits>

namespace corbelwick::local_host::sqlite {

namespace {
HostError error_of(sqlite3* db, int rc) {
    if (db && sqlite3_errcode(db) == rc)
        return HostError::database(sqlite3_errmsg(db));
    return HostError::database(sqlite3_errstr(rc));
}

char const* type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
    }
}
}  // namespace

HostResult<Value> unsigned_value(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return HostError::database("integer value " + std::to_string(value) + " is too large to store");
    return Value(static_cast<std::int64_t>(value));
}

Statement::~Statement() {
    if (!stmt_)
        return;
    if (cached_busy_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *cached_busy_ = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

HostResult<void> Statement::bind(std::initializer_list<Value> values) { return bind_values(values, SQLITE_TRANSIENT); }

HostResult<void> Statement::bind_borrowed(std::initializer_list<Value> values) {
    return bind_values(values, SQLITE_STATIC);
}

HostResult<void> Statement::bind_values(std::initializer_list<Value> values, sqlite3_destructor_type text_lifetime) {
    sqlite3* db = sqlite3_db_handle(stmt_);
    int expected = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<std::size_t>(expected) != values.size())
        return HostError::database("statement expects " + std::to_string(expected) + " parameters, got " +
                                   std::to_string(values.size()));
    int index = 1;
    for (auto const& value : values) {
        int rc = SQLITE_OK;
        if (auto const* number = std::get_if<std::int64_t>(&value))
            rc = sqlite3_bind_int64(stmt_, index, *number);
        else if (auto const* text = std::get_if<std::string_view>(&value))
            // An empty view may carry no pointer at all, and SQLite binds a null pointer as
            // NULL: an empty text must stay an empty text (an ID, a key of the journal).
            rc = sqlite3_bind_text64(stmt_, index, text->data() ? text->data() : "", text->size(),
                                     text_lifetime, SQLITE_UTF8);
        else if (auto const* blob = std::get_if<Blob>(&value))
            // As for texts: empty bytes stay an empty blob, not NULL.
            rc = sqlite3_bind_blob64(stmt_, index, blob->bytes.data() ? blob->bytes.data() : "", blob->bytes.size(),
                                     SQLITE_STATIC);
        else
            rc = sqlite3_bind_null(stmt_, index);
        if (rc != SQLITE_OK)
            return error_of(db, rc);
        ++index;
    }
    return {};
}

HostResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return error_of(sqlite3_db_handle(stmt_), rc);
}

HostError Statement::column_error(int column, char const* wanted) const {
    return HostError::database("column " + std::to_string(column) + " holds " +
                               type_name(sqlite3_column_type(stmt_, column)) + ", expected " + wanted);
}

HostResult<std::string> Statement::text(int column) const {
    if (column >= sqlite3_column_count(stmt_))
        return HostError::database("column index out of range: " + std::to_string(column));
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT)
        return column_error(column, "text");
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(size));
}

HostResult<std::optional<std::string>> Statement::optional_text(int column) const {
    if (column < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(column)));
}

HostResult<std::optional<std::string>> Statement::optional_blob(int column) const {
    if (column >= sqlite3_column_count(stmt_))
        return HostError::database("column index out of range: " + std::to_string(column));
    auto const type = sqlite3_column_type(stmt_, column);
    if (type == SQLITE_NULL)
        return std::optional<std::string>();
    if (type != SQLITE_BLOB)
        return column_error(column, "blob");
    auto const* bytes = static_cast<char const*>(sqlite3_column_blob(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    return std::optional<std::string>(std::string(bytes ? bytes : "", static_cast<std::size_t>(size)));
}

HostResult<std::int64_t> Statement::int64(int column) const {
    if (column >= sqlite3_column_count(stmt_))
        return HostError::database("column index out of range: " + std::to_string(column));
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER)
        return column_error(column, "integer");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

HostResult<std::uint64_t> Statement::uint64(int column) const {
    std::int64_t value = TRY(int64(column));
    if (value < 0)
        return HostError::database("column " + std::to_string(column) + " holds a negative value where an "
                                   "unsigned one is expected");
    return static_cast<std::uint64_t>(value);
}

HostResult<std::optional<std::uint64_t>> Statement::optional_uint64(int column) const {
    if (column < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(TRY(uint64(column)));
}

HostResult<bool> Statement::boolean(int column) const { return TRY(int64(column)) != 0; }

void Database::close() {
    for (auto& [sql, entry] : cache_)
        sqlite3_finalize(entry.stmt);
    cache_.clear();
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() { close(); }

HostResult<Database> Database::open(std::string const& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Database db(raw);  // closes the handle on every exit, also a failed open's
    if (rc != SQLITE_OK)
        return error_of(raw, rc);
    sqlite3_extended_result_codes(raw, 0);
    return db;
}

HostResult<void> Database::busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK)
        return error_of(db_, rc);
    return {};
}

HostResult<void> Database::execute_batch(char const* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    HostError error = HostError::database(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return error;
}

HostResult<Statement> Database::prepare(std::string_view sql) {
    auto cached = cache_.find(std::string(sql));
    if (cached != cache_.end() && !cached->second.busy) {
        cached->second.busy = true;
        return Statement(cached->second.stmt, &cached->second.busy);
    }
    auto fresh = TRY(prepare_uncached(sql));
    if (cached != cache_.end())
        return fresh;
    // Keep it: the statement is handed out borrowed from now on.
    auto& entry = cache_[std::string(sql)];
    entry.stmt = std::exchange(fresh.stmt_, nullptr);
    entry.busy = true;
    return Statement(entry.stmt, &entry.busy);
}

HostResult<Statement> Database::prepare_uncached(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    char const* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    Statement statement(raw);
    if (rc != SQLITE_OK)
        return error_of(db_, rc);
    if (!raw)
        return HostError::database("empty statement");
    std::string_view rest = tail ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view();
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos)
        return HostError::database("more than one statement in a prepared text");
    return statement;
}

HostResult<int> Database::execute(std::string_view sql, std::initializer_list<Value> values) {
    auto statement = TRY(prepare(sql));
    // The values outlive this call, and the statement is reset before it returns: a
    // stored result of a megabyte is not copied once more on its way in.
    TRY(statement.bind_borrowed(values));
    while (TRY(statement.step())) {
    }
    return sqlite3_changes(db_);
}

HostError Database::last_error() const { return HostError::database(sqlite3_errmsg(db_)); }

HostResult<Transaction> Transaction::begin_immediate(Database& db) {
    TRY(db.execute_batch("BEGIN IMMEDIATE"));
    return Transaction(&db);
}

HostResult<Transaction> Transaction::begin_read(Database& db) {
    TRY(db.execute_batch("BEGIN"));
    return Transaction(&db);
}

Transaction::~Transaction() {
    if (db_ && db_->in_transaction())
        (void)db_->execute_batch("ROLLBACK");
}

HostResult<void> Transaction::commit() {
    TRY(db_->execute_batch("COMMIT"));
    db_ = nullptr;
    return {};
}

}  // namespace corbelwick::local_host::sqlite
