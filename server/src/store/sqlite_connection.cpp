#include "store/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "store/store_error.h"

namespace kavro::store {
namespace {

StoreErrc classify(int rc) {
  switch (rc) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return StoreErrc::unique_violation;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return StoreErrc::foreign_key_violation;
  }
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return StoreErrc::constraint_violation;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreErrc::busy;
    default:
      return StoreErrc::failed;
  }
}

bool only_space(const char* text) {
  return std::all_of(text, text + std::char_traits<char>::length(text),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

void bind(sqlite3_stmt* statement, int index, const Value& value) {
  const int rc = std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return sqlite3_bind_null(statement, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(statement, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(statement, index, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Static: the parameters outlive the statement's use, and the bindings are cleared afterwards.
          return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
        } else if (v.empty()) {
          // A null data pointer would bind NULL instead of an empty blob.
          return sqlite3_bind_zeroblob(statement, index, 0);
        } else {
          return sqlite3_bind_blob64(statement, index, v.data(), v.size(), SQLITE_STATIC);
        }
      },
      value.data);
  if (rc != SQLITE_OK) {
    throw StoreError(StoreErrc::failed, "cannot bind parameter " + std::to_string(index) + ": " + sqlite3_errstr(rc));
  }
}

Value column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
      return Value(Blob(bytes, bytes + sqlite3_column_bytes(statement, index)));
    }
    default:
      return Value();
  }
}

// Leaves a cached statement ready for its next use and drops its views of the parameters.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ~ResetOnExit() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// SQLite's count of the memory it uses takes a process-wide mutex at every allocation, several
// per message stored; nothing here reads it. Set before the first connection opens.
void configure_sqlite() {
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}

}  // namespace

void SqliteConnection::CloseDatabase::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void SqliteConnection::FinalizeStatement::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

SqliteConnection::SqliteConnection(const std::filesystem::path& file, Mode mode,
                                   std::chrono::milliseconds busy_timeout) {
  configure_sqlite();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (mode == Mode::writer ? SQLITE_OPEN_CREATE : 0);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    throw StoreError(StoreErrc::failed,
                     "cannot open database " + file.string() + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));
  exec("PRAGMA foreign_keys = ON");
  exec("PRAGMA synchronous = NORMAL");
  if (mode == Mode::writer) {
    const auto journal = query("PRAGMA journal_mode = WAL", {}, 1);
    if (journal.empty() || journal.front().text(0) != "wal") {
      throw StoreError(StoreErrc::failed, "cannot switch " + file.string() + " to write-ahead logging");
    }
  } else {
    exec("PRAGMA query_only = ON");
  }
}

SqliteConnection::~SqliteConnection() = default;

sqlite3_stmt* SqliteConnection::prepare(Sql sql, Params params) {
  auto found = statements_.find(sql.text());
  if (found == statements_.end()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.text().size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(raw);
    if (rc != SQLITE_OK) fail(rc, sql);
    if (!statement) throw StoreError(StoreErrc::misuse, "empty statement");
    if (tail && !only_space(tail)) {
      throw StoreError(StoreErrc::misuse, "one statement per call [" + std::string(sql.text()) + "]");
    }
    found = statements_.emplace(sql.text(), std::move(statement)).first;
  }
  sqlite3_stmt* statement = found->second.get();
  const auto values = params.values();
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) != values.size()) {
    throw StoreError(StoreErrc::misuse, "statement takes " + std::to_string(sqlite3_bind_parameter_count(statement)) +
                                            " parameters, got " + std::to_string(values.size()) + " [" +
                                            std::string(sql.text()) + "]");
  }
  for (std::size_t i = 0; i < values.size(); ++i) bind(statement, static_cast<int>(i + 1), values[i]);
  return statement;
}

std::vector<Row> SqliteConnection::query(Sql sql, Params params, std::size_t max_rows) {
  sqlite3_stmt* statement = prepare(sql, params);
  ResetOnExit reset(statement);
  std::vector<Row> rows;
  const int columns = sqlite3_column_count(statement);
  while (rows.size() < max_rows) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc, sql);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) values.push_back(column(statement, i));
    rows.emplace_back(std::move(values));
  }
  return rows;
}

ExecResult SqliteConnection::exec(Sql sql, Params params) {
  sqlite3_stmt* statement = prepare(sql, params);
  ResetOnExit reset(statement);
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) fail(rc, sql);
  return {sqlite3_changes64(db_.get()), sqlite3_last_insert_rowid(db_.get())};
}

void SqliteConnection::exec_script(Sql script) {
  const int rc = sqlite3_exec(db_.get(), script.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw StoreError(classify(sqlite3_extended_errcode(db_.get())), sqlite3_errmsg(db_.get()));
}

void SqliteConnection::transaction(Sql begin, const std::function<void()>& body) {
  exec(begin);
  try {
    body();
    // Some failures (disk full, I/O) make SQLite roll back on its own; committing then would be a lie.
    if (!in_transaction()) throw StoreError(StoreErrc::failed, "the transaction was rolled back by the database");
    exec("COMMIT");
  } catch (...) {
    if (in_transaction()) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SqliteConnection::savepoint(const std::function<void()>& body) {
  // Outside a transaction a savepoint would begin one of its own, and commit it on release.
  if (!in_transaction()) throw StoreError(StoreErrc::failed, "the transaction was rolled back by the database");
  exec("SAVEPOINT unit");
  try {
    body();
    if (!in_transaction()) throw StoreError(StoreErrc::failed, "the transaction was rolled back by the database");
    exec("RELEASE unit");
  } catch (...) {
    if (in_transaction()) {
      sqlite3_exec(db_.get(), "ROLLBACK TO unit", nullptr, nullptr, nullptr);
      sqlite3_exec(db_.get(), "RELEASE unit", nullptr, nullptr, nullptr);
    }
    throw;
  }
}

bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

void SqliteConnection::on_commit_pages(std::function<void(int pages)> hook) {
  commit_pages_ = std::move(hook);
  sqlite3_wal_hook(
      db_.get(),
      [](void* self, sqlite3*, const char*, int pages) {
        static_cast<SqliteConnection*>(self)->commit_pages_(pages);
        return SQLITE_OK;
      },
      this);
}

void SqliteConnection::checkpoint() {
  const int rc = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // Busy: another checkpoint is running, which does the same.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) fail(rc, "checkpoint");
}

void SqliteConnection::fail(int rc, Sql sql) const {
  throw StoreError(classify(rc), std::string(sqlite3_errmsg(db_.get())) + " [" + std::string(sql.text()) + "]");
}

}  // namespace kavro::store
