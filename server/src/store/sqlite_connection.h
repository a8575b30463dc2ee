#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/database.h"
#include "store/row.h"
#include "store/sql.h"
#include "store/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kavro::store {

// One SQLite connection with its cache of prepared statements. Used by one thread at a time.
class SqliteConnection {
 public:
  enum class Mode {
    writer,  // creates the file and switches it to WAL
    reader,  // refuses to change anything
  };

  SqliteConnection(const std::filesystem::path& file, Mode mode, std::chrono::milliseconds busy_timeout);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // One statement; at most `max_rows` rows are read.
  std::vector<Row> query(Sql sql, Params params, std::size_t max_rows);
  ExecResult exec(Sql sql, Params params = {});
  // Several statements without parameters, for schema steps.
  void exec_script(Sql script);

  // Runs `body` between `begin` and COMMIT; rolls back and rethrows when it throws or the commit fails.
  void transaction(Sql begin, const std::function<void()>& body);
  // Runs `body` in a savepoint of the open transaction: released when it returns, rolled back to
  // (and rethrown) when it throws.
  void savepoint(const std::function<void()>& body);
  bool in_transaction() const;

  // Calls `hook` after every commit with the pages the write-ahead log holds then. It takes the
  // place of SQLite's own checkpoints on this connection, which would run inside the commit.
  void on_commit_pages(std::function<void(int pages)> hook);
  // Copies what the log holds into the database file as far as it can without waiting for
  // readers or writers (a passive checkpoint).
  void checkpoint();

 private:
  struct CloseDatabase {
    void operator()(sqlite3* db) const;
  };
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const;
  };

  sqlite3_stmt* prepare(Sql sql, Params params);
  [[noreturn]] void fail(int rc, Sql sql) const;

  std::unique_ptr<sqlite3, CloseDatabase> db_;
  std::function<void(int pages)> commit_pages_;
  // Keys view the SQL text itself, which lives in static storage (see Sql).
  std::unordered_map<std::string_view, std::unique_ptr<sqlite3_stmt, FinalizeStatement>> statements_;
};

}  // namespace kavro::store
