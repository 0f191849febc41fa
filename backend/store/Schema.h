#pragma once
// The database's layout, versioned through PRAGMA user_version: migration N takes a database from
// version N-1 to N, each in one transaction together with the version it sets. A database of a newer
// version than this program knows is refused rather than written.

#include "backend/store/Sqlite.h"

namespace kv::backend {

// The version this program writes.
int latestSchemaVersion();

SqliteResult<int> schemaVersion(SqliteDatabase& database);

// Applies the migrations after the database's version up to `target` (at most the latest).
SqliteResult<void> migrate(SqliteDatabase& database, int target = latestSchemaVersion());

} // namespace kv::backend
