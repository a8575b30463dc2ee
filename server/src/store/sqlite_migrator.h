#pragma once

#include <span>

#include "store/migration.h"
#include "store/sqlite_connection.h"

namespace kavro::store {

// Applies the steps newer than the database's version, each in its own transaction, and records each one.
// Throws StoreError(schema_too_new) when the database is newer than the newest step, and
// StoreError(migration_failed) when a step fails (that step is rolled back, earlier ones stay).
void migrate(SqliteConnection& connection, std::span<const Migration> migrations);

// The newest step recorded in the database, 0 for a fresh one.
int schema_version(SqliteConnection& connection);

}  // namespace kavro::store
