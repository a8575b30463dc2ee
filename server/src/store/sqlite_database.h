#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

// The Database on one SQLite file in WAL mode: one writer connection, a small pool of reader connections.
// Opening creates the file (and its folder) when missing and applies the schema steps. Commits do not wait
// for the disk (synchronous=NORMAL); when_durable flushes the log for all who wait at once.
class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(const SqliteOptions& options, std::span<const Migration> migrations);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  int schema_version() override;
  void when_durable(std::function<void(bool durable)> done) override { sync_->when_durable(std::move(done)); }
  // Log flushes so far; one flush serves every commit waiting for it.
  std::uint64_t flushes() const { return sync_->flushes(); }

 private:
  class ReaderLease;

  void run_read(const std::function<void(Reader&)>& body) override;
  void run_write(const std::function<void(Transaction&)>& body) override;

  std::unique_ptr<SqliteConnection> writer_;
  std::unique_ptr<WalSync> sync_;
  std::mutex write_mutex_;
  std::atomic<std::thread::id> writing_thread_;  // who holds write_mutex_, to refuse a nested write

  std::vector<std::unique_ptr<SqliteConnection>> readers_;
  std::vector<SqliteConnection*> idle_readers_;
  std::mutex readers_mutex_;
  std::condition_variable reader_returned_;
};

}  // namespace kavro::store
