#pragma once
// Owners of SQLite's handles: a connection, a prepared statement and a transaction. Values reach SQL
// only as bound parameters; execute() takes fixed SQL text of the program's own.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv::backend {

struct SqliteError {
    int code = SQLITE_ERROR;
    std::string message;
};

template <class T> using SqliteResult = std::expected<T, SqliteError>;

class SqliteStatement {
public:
    SqliteStatement(sqlite3* database, sqlite3_stmt* statement)
        : database_(database), statement_(statement) {}

    // Parameters count from 1, as in SQL's "?1".
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    SqliteStatement& bind(int index, int64_t value);
    SqliteStatement& bind(int index, int value) { return bind(index, int64_t(value)); }
    SqliteStatement& bind(int index, bool value) { return bind(index, int64_t(value ? 1 : 0)); }
    SqliteStatement& bindNull(int index);
    template <class T> SqliteStatement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }
    template <class... Values> SqliteStatement& bindAll(const Values&... values) {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // True when a row is ready to read, false when the statement is done.
    SqliteResult<bool> step();
    // Makes the statement ready to run again (bindings are then set anew).
    void reset();
    // Runs a statement that returns no rows.
    SqliteResult<void> run();

    std::string text(int column) const;
    int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    sqlite3* database_;
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
    // The first binding error, reported by the next step.
    int bindError_ = SQLITE_OK;
};

class SqliteDatabase {
public:
    // Opens (creating) the file; WAL journal, full sync on commit, a busy time-out, foreign keys on. A
    // file that can only be read is an error: every write would fail later.
    static SqliteResult<SqliteDatabase> open(const std::filesystem::path& file);

    // Reads every page and index for damage (PRAGMA quick_check); the error quotes the first damage
    // found.
    SqliteResult<void> checkIntegrity();

    SqliteResult<void> execute(const char* sql);
    SqliteResult<SqliteStatement> prepare(std::string_view sql);
    int64_t lastInsertRowId() const;
    sqlite3* handle() const { return database_.get(); }

private:
    struct Close {
        void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
    };
    explicit SqliteDatabase(sqlite3* database) : database_(database) {}
    std::unique_ptr<sqlite3, Close> database_;
};

// BEGIN IMMEDIATE at construction; rolled back at destruction unless committed.
class SqliteTransaction {
public:
    static SqliteResult<SqliteTransaction> begin(SqliteDatabase& database);
    SqliteTransaction(SqliteTransaction&& other) noexcept
        : database_(std::exchange(other.database_, nullptr)) {}
    SqliteTransaction(const SqliteTransaction&) = delete;
    ~SqliteTransaction();
    SqliteResult<void> commit();

private:
    explicit SqliteTransaction(SqliteDatabase& database) : database_(&database) {}
    SqliteDatabase* database_;
};

} // namespace kv::backend
