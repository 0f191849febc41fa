/*
 * Wraps SQLite's C calls so that handles free themselves and failures come back as values with a
 * code and a message. A database prepares statements; a statement is bound, stepped and read
 * column by column, and keeps a binding error until it is stepped, so binds can be chained without
 * checks. A transaction holds a pointer to its database and rolls back unless its commit
 * succeeded, so the database must outlive it and stay in place.
 */
#include "backend/store/Sqlite.h"

namespace kv::backend {
namespace {

// The connection's message is overwritten by later calls on it, so it is copied at once. Without a
// connection only the code's general text is left.
SqliteError errorOf(sqlite3* database, int code) {
    return {code, database ? sqlite3_errmsg(database) : sqlite3_errstr(code)};
}

// How long a call waits for another connection's lock before it fails with SQLITE_BUSY.
constexpr int busyTimeoutMilliseconds = 5000;

} // namespace

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the text may be gone before the step. The
// length is passed, so the view needs no terminator.
SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    const int code =
        sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    // The first error is kept; a later bind that succeeds must not hide it.
    if (bindError_ == SQLITE_OK)
        bindError_ = code;
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
    const int code = sqlite3_bind_int64(statement_.get(), index, value);
    if (bindError_ == SQLITE_OK)
        bindError_ = code;
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    const int code = sqlite3_bind_null(statement_.get(), index);
    if (bindError_ == SQLITE_OK)
        bindError_ = code;
    return *this;
}

SqliteResult<bool> SqliteStatement::step() {
    // The connection's message may belong to a later call by now, so the text comes from the code
    // alone.
    if (bindError_ != SQLITE_OK)
        return std::unexpected(SqliteError{bindError_, sqlite3_errstr(bindError_)});
    const int code = sqlite3_step(statement_.get());
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    return std::unexpected(errorOf(database_, code));
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_.get());
    // Without this, an error from the previous round would fail the next step even after good
    // bindings.
    bindError_ = SQLITE_OK;
}

SqliteResult<void> SqliteStatement::run() {
    for (;;) {
        auto row = step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return {};
    }
}

// NULL reads as an empty string; callers that must tell the two apart ask isNull first, since
// reading a column may convert it and make its type unreliable.
std::string SqliteStatement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_.get(), column);
    // Asked after the text, so that it is the length of the UTF-8 form just made.
    const int size = sqlite3_column_bytes(statement_.get(), column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), std::size_t(size)) : std::string();
}

int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

SqliteResult<SqliteDatabase> SqliteDatabase::open(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(
        file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Takes the handle before the code is checked: SQLite usually hands one out even when opening
    // fails, and it has to be closed too.
    SqliteDatabase database(raw);
    if (code != SQLITE_OK)
        return std::unexpected(errorOf(raw, code));
    // Lets callers tell a primary key conflict from other constraint failures, as
    // Store::createAnnotationDoc does.
    sqlite3_extended_result_codes(raw, 1);
    // SQLite opens a file it may not write for reading, without a word.
    if (sqlite3_db_readonly(raw, "main") == 1)
        return std::unexpected(SqliteError{SQLITE_READONLY, "the file can only be read, not written"});
    sqlite3_busy_timeout(raw, busyTimeoutMilliseconds);
    // WAL lets readers go on while one writer commits; FULL makes a commit survive the machine's
    // crash too, not only the process's.
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"})
        if (auto done = database.execute(pragma); !done)
            return std::unexpected(done.error());
    return database;
}

SqliteResult<void> SqliteDatabase::checkIntegrity() {
    auto statement = prepare("PRAGMA quick_check(1)");
    if (!statement)
        return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row)
        return std::unexpected(row.error());
    // Damage is reported as a row of text, not as a failed step, so the text has to be compared.
    const std::string verdict = *row ? statement->text(0) : std::string("no answer");
    if (verdict == "ok")
        return {};
    return std::unexpected(SqliteError{SQLITE_CORRUPT, verdict});
}

// Runs all statements in the text, where prepare compiles just the first; the migration scripts
// depend on that.
SqliteResult<void> SqliteDatabase::execute(const char* sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(database_.get(), sql, nullptr, nullptr, &message);
    if (code == SQLITE_OK)
        return {};
    SqliteError error{code, message ? message : sqlite3_errstr(code)};
    // The message is SQLite's allocation; it is freed after the copy into error.
    sqlite3_free(message);
    return std::unexpected(std::move(error));
}

SqliteResult<SqliteStatement> SqliteDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v2(database_.get(), sql.data(), int(sql.size()), &statement, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::unexpected(errorOf(database_.get(), code));
    }
    return SqliteStatement(database_.get(), statement);
}

int64_t SqliteDatabase::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(database_.get());
}

// IMMEDIATE takes the write lock at the start, so what is read inside cannot be changed by another
// connection before the write.
SqliteResult<SqliteTransaction> SqliteTransaction::begin(SqliteDatabase& database) {
    if (auto begun = database.execute("BEGIN IMMEDIATE"); !begun)
        return std::unexpected(begun.error());
    return SqliteTransaction(database);
}

SqliteTransaction::~SqliteTransaction() {
    if (database_)
        (void)database_->execute("ROLLBACK");
}

SqliteResult<void> SqliteTransaction::commit() {
    auto done = database_->execute("COMMIT");
    // Cleared only on success: after a failed commit the destructor still rolls back.
    if (done)
        database_ = nullptr;
    return done;
}

} // namespace kv::backend
