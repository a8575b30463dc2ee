#include "store/sqlite_unit.h"

#include "store/store_error.h"

namespace kavro::store {

std::vector<Row> SqliteUnit::run_query(Sql sql, Params params, std::size_t max_rows) {
  check_open();
  return connection_.query(sql, params, max_rows);
}

ExecResult SqliteUnit::run_exec(Sql sql, Params params) {
  check_open();
  return connection_.exec(sql, params);
}

// Once SQLite has rolled the transaction back on its own, later statements would each commit alone: a unit
// that caught the first error and went on would leave half its changes behind.
void SqliteUnit::check_open() const {
  if (!connection_.in_transaction()) {
    throw StoreError(StoreErrc::failed, "the transaction was rolled back by the database");
  }
}

}  // namespace kavro::store
