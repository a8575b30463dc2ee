#pragma once

#include "store/database.h"
#include "store/sqlite_connection.h"

namespace kavro::store {

// The Transaction (and Reader) handed to a unit of work on one SQLite connection.
class SqliteUnit final : public Transaction {
 public:
  explicit SqliteUnit(SqliteConnection& connection) : connection_(connection) {}

 private:
  std::vector<Row> run_query(Sql sql, Params params, std::size_t max_rows) override;
  ExecResult run_exec(Sql sql, Params params) override;
  void check_open() const;

  SqliteConnection& connection_;
};

}  // namespace kavro::store
