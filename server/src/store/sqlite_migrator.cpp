#include "store/sqlite_migrator.h"

#include <algorithm>
#include <string>

#include "store/store_error.h"

namespace kavro::store {
namespace {

void check_order(std::span<const Migration> migrations) {
  int previous = 0;
  for (const Migration& step : migrations) {
    if (step.version <= previous) {
      throw StoreError(StoreErrc::misuse, "schema step " + std::to_string(step.version) + " follows step " +
                                              std::to_string(previous) + ": versions must be positive and rising");
    }
    previous = step.version;
  }
}

}  // namespace

int schema_version(SqliteConnection& connection) {
  const auto rows = connection.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {}, 1);
  return static_cast<int>(rows.front().int64(0));
}

void migrate(SqliteConnection& connection, std::span<const Migration> migrations) {
  check_order(migrations);
  connection.exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      "version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)");
  const int newest = migrations.empty() ? 0 : migrations.back().version;
  // The version is read again inside each step's transaction, so two processes starting on the same file
  // never apply a step twice.
  for (bool done = false; !done;) {
    connection.transaction("BEGIN IMMEDIATE", [&] {
      const int current = schema_version(connection);
      if (current > newest) {
        throw StoreError(StoreErrc::schema_too_new, "the database has schema version " + std::to_string(current) +
                                                        "; this program knows up to " + std::to_string(newest));
      }
      const auto next = std::find_if(migrations.begin(), migrations.end(),
                                     [current](const Migration& step) { return step.version > current; });
      if (next == migrations.end()) {
        done = true;
        return;
      }
      try {
        connection.exec_script(next->sql);
      } catch (const StoreError& e) {
        throw StoreError(StoreErrc::migration_failed,
                         "schema step " + std::to_string(next->version) + " failed: " + e.what());
      }
      if (!connection.in_transaction()) {
        throw StoreError(StoreErrc::migration_failed,
                         "schema step " + std::to_string(next->version) + " ended its own transaction");
      }
      connection.exec("INSERT INTO schema_migrations (version, applied_at) VALUES (?, unixepoch())", {next->version});
    });
  }
}

}  // namespace kavro::store
