/*
 * Brings a SQLite file to the table layout this program works with. The layouts are an array of
 * SQL scripts, and the version number kept in the file is the index of the next script to run, so
 * the array's length is the latest version. Migrating loops: open a transaction, read the version,
 * run one script, raise the version by one, commit, until the target is reached. A script that has
 * run on some file must keep its place and text; a new layout goes at the end of the array.
 */
#include "backend/store/Schema.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace kv::backend {
namespace {

// Times are milliseconds since 1970 (UTC). JSON columns hold compact JSON text whose images were moved
// to files beside the database (ImageFiles.h).
constexpr const char* migrations[] = {
    // 1: users, the runs the planners made, saved actions, knowledge and the reported events.
    R"sql(
    CREATE TABLE users (
        id TEXT PRIMARY KEY,
        display_name TEXT,
        email TEXT NOT NULL DEFAULT '',
        image_url TEXT,
        age_confirmed INTEGER,
        state TEXT NOT NULL DEFAULT 'active',
        updated_at INTEGER NOT NULL
    );
    CREATE TABLE runs (
        session_id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL,
        message TEXT NOT NULL,
        code TEXT NOT NULL,
        agent_type TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        run_status TEXT,
        error_line_number INTEGER NOT NULL DEFAULT -1,
        completed_at INTEGER
    );
    CREATE TABLE saved_actions (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL,
        message TEXT NOT NULL,
        rephrased_query TEXT NOT NULL DEFAULT '',
        code TEXT NOT NULL,
        agent_type TEXT NOT NULL,
        error_line_number INTEGER NOT NULL DEFAULT -1,
        replay_total INTEGER NOT NULL DEFAULT 0,
        replay_success INTEGER NOT NULL DEFAULT 0,
        rating INTEGER NOT NULL DEFAULT 0,
        updated_at INTEGER NOT NULL
    );
    CREATE INDEX saved_actions_by_user ON saved_actions (user_id, updated_at);
    CREATE TABLE knowledge (
        id INTEGER PRIMARY KEY,
        user_id TEXT NOT NULL,
        session_id TEXT NOT NULL DEFAULT '',
        query TEXT NOT NULL DEFAULT '',
        agent_type TEXT NOT NULL DEFAULT '',
        page_title TEXT NOT NULL DEFAULT '',
        url TEXT NOT NULL DEFAULT '',
        pivotal_elements TEXT NOT NULL DEFAULT '[]',
        action TEXT NOT NULL DEFAULT '',
        user_knowledge TEXT NOT NULL,
        created_at INTEGER NOT NULL
    );
    CREATE INDEX knowledge_by_user ON knowledge (user_id, created_at);
    CREATE TABLE events (
        id INTEGER PRIMARY KEY,
        kind TEXT NOT NULL,
        session_id TEXT NOT NULL DEFAULT '',
        user_id TEXT NOT NULL DEFAULT '',
        body TEXT NOT NULL,
        created_at INTEGER NOT NULL
    );
    CREATE INDEX events_by_session ON events (session_id, kind, id);
    )sql",
    // 2: run status records, verification annotations and the developer tools' examples.
    R"sql(
    CREATE TABLE run_status (
        id INTEGER PRIMARY KEY,
        session_id TEXT NOT NULL,
        type TEXT NOT NULL,
        key TEXT NOT NULL,
        value TEXT NOT NULL,
        created_at INTEGER NOT NULL
    );
    CREATE INDEX run_status_by_session ON run_status (session_id, id);
    CREATE TABLE annotation_docs (
        doc_id TEXT PRIMARY KEY,
        session_id TEXT NOT NULL,
        created_at INTEGER NOT NULL
    );
    CREATE TABLE annotation_uploads (
        id INTEGER PRIMARY KEY,
        doc_id TEXT NOT NULL,
        messages TEXT NOT NULL,
        files TEXT NOT NULL,
        created_at INTEGER NOT NULL
    );
    CREATE TABLE examples (
        type TEXT NOT NULL,
        query TEXT NOT NULL,
        code TEXT NOT NULL,
        updated_at INTEGER NOT NULL,
        PRIMARY KEY (type, query)
    );
    )sql",
};

} // namespace

// Counted from the array, so a script added at its end raises the version with no other change.
// With two scripts this gives 2.
int latestSchemaVersion() {
    return int(std::size(migrations));
}

SqliteResult<int> schemaVersion(SqliteDatabase& database) {
    auto statement = database.prepare("PRAGMA user_version");
    if (!statement)
        return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row)
        return std::unexpected(row.error());
    return *row ? int(statement->integer(0)) : 0;
}

// Each round applies at most one script. From version 0 with target 2: the first round runs script
// 0 and sets 1, the second runs script 1 and sets 2, the third finds 2 >= 2 and ends. A failure in
// the second round leaves the file at version 1, and a later call goes on from there.
SqliteResult<void> migrate(SqliteDatabase& database, int target) {
    // A target past the end of the array would index beyond it.
    target = std::min(target, latestSchemaVersion());
    for (;;) {
        // The version is read inside the transaction: another process migrating the same file at the
        // same moment either finished before (nothing left to do) or waits for this one.
        auto transaction = SqliteTransaction::begin(database);
        // The error returns below leave the transaction uncommitted, so its destructor undoes this
        // round; rounds committed before it stay.
        if (!transaction)
            return std::unexpected(transaction.error());
        auto current = schemaVersion(database);
        if (!current)
            return std::unexpected(current.error());
        // Tested before the target, so a newer file is an error even when the caller asks for a
        // low version.
        if (*current > latestSchemaVersion())
            return std::unexpected(SqliteError{
                SQLITE_ERROR, "the database is of version " + std::to_string(*current) +
                                  ", newer than this program's " + std::to_string(latestSchemaVersion())});
        // Nothing was written in this round; the commit only ends the transaction and frees the
        // write lock. A target below the file's version ends here too, as no script leads
        // backwards.
        if (*current >= target)
            return transaction->commit();
        if (auto done = database.execute(migrations[*current]); !done)
            return std::unexpected(done.error());
        // PRAGMA takes no parameters; the version is this program's own number.
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(*current + 1);
        // Tables and number must change together: with the tables made but the old number kept,
        // the next start would run the same CREATE TABLE again and fail.
        if (auto done = database.execute(setVersion.c_str()); !done)
            return std::unexpected(done.error());
        if (auto done = transaction->commit(); !done)
            return std::unexpected(done.error());
    }
}

} // namespace kv::backend
