#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/row.h"
#include "store/sql.h"
#include "store/value.h"

namespace kavro::store {

struct ExecResult {
  std::int64_t changes = 0;         // rows inserted, updated or deleted by the statement
  std::int64_t last_insert_id = 0;  // the row id of the most recent insert on this connection
};

// Queries inside a unit of work. Placeholders are `?`, bound in order from `params`.
class Reader {
 public:
  virtual ~Reader() = default;

  std::vector<Row> query(Sql sql, Params params = {}) {
    return run_query(sql, params, std::numeric_limits<std::size_t>::max());
  }
  // The first row, or nothing when the query returns none.
  std::optional<Row> query_one(Sql sql, Params params = {}) {
    auto rows = run_query(sql, params, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }

 protected:
  virtual std::vector<Row> run_query(Sql sql, Params params, std::size_t max_rows) = 0;
};

// A write unit: queries see its own changes; all of them commit together or not at all.
class Transaction : public Reader {
 public:
  ExecResult exec(Sql sql, Params params = {}) { return run_exec(sql, params); }

 protected:
  virtual ExecResult run_exec(Sql sql, Params params) = 0;
};

// The storage behind the services. Read units run concurrently on a consistent snapshot; write units run one
// at a time, each in one transaction that commits when the function returns and rolls back when it throws
// (the exception goes on to the caller). Both return what the function returns. Failures throw StoreError.
class Database {
 public:
  virtual ~Database() = default;

  template <class F>
  std::invoke_result_t<F&, Reader&> read(F&& unit) {
    return run_unit<Reader>(std::forward<F>(unit), [this](const auto& body) { run_read(body); });
  }

  template <class F>
  std::invoke_result_t<F&, Transaction&> write(F&& unit) {
    return run_unit<Transaction>(std::forward<F>(unit), [this](const auto& body) { run_write(body); });
  }

  // The newest schema step applied to the database.
  virtual int schema_version() = 0;

  // A committed unit is seen by every later unit at once, but may be lost to an operating system
  // crash or a power loss until it is flushed. Calls `done`, on another thread, once everything
  // committed before this call is flushed (false: the flush failed); calls close together share
  // one flush.
  virtual void when_durable(std::function<void(bool durable)> done) = 0;

  // Work that runs next to the connections it needs, so that the caller's thread never waits for
  // the disk. Neither kind may touch what belongs to the caller's thread; results go back there
  // by the caller's own means (Scheduler::post). Jobs still queued when the database goes are
  // dropped.
  //
  // `job` runs on one of the reader threads, one per reader connection, side by side; it reads.
  virtual void on_reader(std::function<void()> job) = 0;
  // What a write job hands back to hear of its changes: called once they are committed and
  // flushed (true), or lost (false). Empty when it has nothing to hear.
  using Committed = std::function<void(bool kept)>;
  // `job` runs on the writer thread. The jobs that queue up while one group runs make the next
  // group: their write units go into one transaction, each in a savepoint of its own (a unit that
  // throws takes back only its own changes), which is committed and flushed once for all of them.
  virtual void on_writer(std::function<Committed()> job) = 0;

 protected:
  virtual void run_read(const std::function<void(Reader&)>& body) = 0;
  virtual void run_write(const std::function<void(Transaction&)>& body) = 0;

 private:
  template <class Unit, class F, class Run>
  static std::invoke_result_t<F&, Unit&> run_unit(F&& unit, Run run) {
    using Result = std::invoke_result_t<F&, Unit&>;
    static_assert(!std::is_reference_v<Result>, "a unit of work returns a value, not a reference into it");
    if constexpr (std::is_void_v<Result>) {
      run(std::function<void(Unit&)>([&](Unit& u) { unit(u); }));
    } else {
      std::optional<Result> result;
      run(std::function<void(Unit&)>([&](Unit& u) { result.emplace(unit(u)); }));
      return std::move(*result);
    }
  }
};

}  // namespace kavro::store
