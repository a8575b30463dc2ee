#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/migration.h"
#include "store/wal_sync.h"

namespace kavro::store {

class SqliteConnection;

struct SqliteOptions {
  std::filesystem::path file;
  std::size_t readers = 4;  // connections for read units; more concurrent readers wait for a free one
  // How long a statement waits for a lock held by another process before failing with StoreErrc::busy.
  std::chrono::milliseconds busy_timeout{5000};
};

// Where the database lives inside the server's data directory.
std::filesystem::path database_file(const std::filesystem::path& data_dir);

// The Database on one SQLite file in WAL mode: one writer connection, a small pool of reader connections,
// and threads of their own for the jobs of on_reader and on_writer (started with the first job). Opening
// creates the file (and its folder) when missing and applies the schema steps. Commits do not wait for the
// disk (synchronous=NORMAL); when_durable flushes the log for all who wait at once.
class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(const SqliteOptions& options, std::span<const Migration> migrations);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  int schema_version() override;
  void when_durable(std::function<void(bool durable)> done) override { sync_->when_durable(std::move(done)); }
  void on_reader(std::function<void()> job) override;
  void on_writer(std::function<Committed()> job) override;
  // Log flushes so far; one flush serves every commit waiting for it.
  std::uint64_t flushes() const { return sync_->flushes(); }
  // Groups the writer thread committed so far.
  std::uint64_t groups() const { return groups_.load(); }

 private:
  class ReaderLease;

  void run_read(const std::function<void(Reader&)>& body) override;
  void run_write(const std::function<void(Transaction&)>& body) override;
  void start_threads();
  void read_jobs();
  void write_jobs();
  // One group: its jobs' write units in one transaction. What to call once it is flushed, and
  // whether it was committed.
  bool commit_group(std::vector<std::function<Committed()>>& jobs, std::vector<Committed>& heard);

  std::unique_ptr<SqliteConnection> writer_;
  std::unique_ptr<WalSync> sync_;
  std::mutex write_mutex_;
  std::atomic<std::thread::id> writing_thread_;  // who holds write_mutex_, to refuse a nested write

  std::vector<std::unique_ptr<SqliteConnection>> readers_;
  std::vector<SqliteConnection*> idle_readers_;
  std::mutex readers_mutex_;
  std::condition_variable reader_returned_;

  // The jobs, and the threads that run them. While the writer thread runs a group it holds
  // write_mutex_, and its units are savepoints of the group's transaction.
  std::mutex jobs_mutex_;
  std::condition_variable read_jobs_ready_;
  std::condition_variable write_jobs_ready_;
  std::deque<std::function<void()>> read_jobs_;
  std::deque<std::function<Committed()>> write_jobs_;
  bool stopping_ = false;
  std::once_flag threads_started_;
  std::vector<std::thread> threads_;
  std::atomic<std::thread::id> group_thread_;
  std::atomic<std::uint64_t> groups_ = 0;
};

}  // namespace kavro::store
