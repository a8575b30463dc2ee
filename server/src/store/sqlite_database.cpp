#include "store/sqlite_database.h"

#include <exception>
#include <iostream>

#include "store/sqlite_connection.h"
#include "store/sqlite_migrator.h"
#include "store/sqlite_unit.h"
#include "store/store_error.h"

namespace kavro::store {
namespace {

// At most this many jobs in one group, so that the first of them does not wait for a crowd.
constexpr std::size_t kMaxGroup = 256;
// A log of this many pages is checkpointed (SQLite's own default).
constexpr int kCheckpointPages = 1000;

template <class Job>
void run_logged(const char* what, Job&& job) {
  try {
    job();
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: [store] a " << what << " job failed: " << e.what() << "\n";
  }
}

}  // namespace

std::filesystem::path database_file(const std::filesystem::path& data_dir) { return data_dir / "kavro.sqlite3"; }

// Borrows an idle reader connection for one read unit, waiting while all are busy.
class SqliteDatabase::ReaderLease {
 public:
  explicit ReaderLease(SqliteDatabase& db) : db_(db) {
    std::unique_lock lock(db_.readers_mutex_);
    db_.reader_returned_.wait(lock, [this] { return !db_.idle_readers_.empty(); });
    connection_ = db_.idle_readers_.back();
    db_.idle_readers_.pop_back();
  }
  ~ReaderLease() {
    {
      std::lock_guard lock(db_.readers_mutex_);
      db_.idle_readers_.push_back(connection_);
    }
    db_.reader_returned_.notify_one();
  }
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;

  SqliteConnection& connection() const { return *connection_; }

 private:
  SqliteDatabase& db_;
  SqliteConnection* connection_ = nullptr;
};

SqliteDatabase::SqliteDatabase(const SqliteOptions& options, std::span<const Migration> migrations) {
  if (options.readers == 0) throw StoreError(StoreErrc::misuse, "the database needs at least one reader");
  if (options.file.has_parent_path()) std::filesystem::create_directories(options.file.parent_path());
  writer_ = std::make_unique<SqliteConnection>(options.file, SqliteConnection::Mode::writer, options.busy_timeout);
  migrate(*writer_, migrations);
  sync_ = std::make_unique<WalSync>(options.file);
  for (std::size_t i = 0; i < options.readers; ++i) {
    readers_.push_back(
        std::make_unique<SqliteConnection>(options.file, SqliteConnection::Mode::reader, options.busy_timeout));
    idle_readers_.push_back(readers_.back().get());
  }
  // Checkpoints run on a reader thread: inside a commit they would hold up every write of the
  // service while they copy pages and flush the database file. One at a time.
  writer_->on_commit_pages([this, pending = std::make_shared<std::atomic<bool>>(false)](int pages) {
    if (pages < kCheckpointPages || pending->exchange(true)) return;
    on_reader([this, pending] {
      struct Done {
        std::atomic<bool>& pending;
        ~Done() { pending.store(false); }
      } done{*pending};
      ReaderLease lease(*this);
      lease.connection().checkpoint();
    });
  });
}

SqliteDatabase::~SqliteDatabase() {
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
    read_jobs_.clear();
    write_jobs_.clear();
  }
  read_jobs_ready_.notify_all();
  write_jobs_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void SqliteDatabase::start_threads() {
  std::call_once(threads_started_, [this] {
    for (std::size_t i = 0; i < readers_.size(); ++i) threads_.emplace_back([this] { read_jobs(); });
    threads_.emplace_back([this] { write_jobs(); });
  });
}

void SqliteDatabase::on_reader(std::function<void()> job) {
  start_threads();
  {
    std::lock_guard lock(jobs_mutex_);
    if (stopping_) return;
    read_jobs_.push_back(std::move(job));
  }
  read_jobs_ready_.notify_one();
}

void SqliteDatabase::on_writer(std::function<Committed()> job) {
  start_threads();
  {
    std::lock_guard lock(jobs_mutex_);
    if (stopping_) return;
    write_jobs_.push_back(std::move(job));
  }
  write_jobs_ready_.notify_one();
}

void SqliteDatabase::read_jobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(jobs_mutex_);
      read_jobs_ready_.wait(lock, [this] { return stopping_ || !read_jobs_.empty(); });
      if (stopping_) return;
      job = std::move(read_jobs_.front());
      read_jobs_.pop_front();
    }
    run_logged("read", job);
  }
}

void SqliteDatabase::write_jobs() {
  for (;;) {
    std::vector<std::function<Committed()>> jobs;
    {
      std::unique_lock lock(jobs_mutex_);
      write_jobs_ready_.wait(lock, [this] { return stopping_ || !write_jobs_.empty(); });
      if (stopping_) return;
      while (!write_jobs_.empty() && jobs.size() < kMaxGroup) {
        jobs.push_back(std::move(write_jobs_.front()));
        write_jobs_.pop_front();
      }
    }
    std::vector<Committed> heard;
    const bool committed = commit_group(jobs, heard);
    if (heard.empty()) continue;
    if (!committed) {
      for (auto& done : heard) run_logged("write", [&] { done(false); });
      continue;
    }
    // One flush for the whole group; the callbacks run on the flushing thread.
    sync_->when_durable([heard = std::move(heard)](bool durable) {
      for (const auto& done : heard) run_logged("write", [&] { done(durable); });
    });
  }
}

bool SqliteDatabase::commit_group(std::vector<std::function<Committed()>>& jobs, std::vector<Committed>& heard) {
  std::unique_lock lock(write_mutex_);
  try {
    writer_->exec("BEGIN IMMEDIATE");
  } catch (const StoreError& e) {
    // The lock stayed with another process: each job's units then try on their own, and fail
    // or succeed alone.
    std::cerr << "kavro-server: [store] cannot begin a group of writes: " << e.what() << "\n";
    lock.unlock();
    for (auto& job : jobs) {
      run_logged("write", [&] {
        if (auto done = job()) heard.push_back(std::move(done));
      });
    }
    return true;
  }
  group_thread_.store(std::this_thread::get_id());
  for (auto& job : jobs) {
    run_logged("write", [&] {
      if (auto done = job()) heard.push_back(std::move(done));
    });
  }
  group_thread_.store(std::thread::id());
  try {
    if (!writer_->in_transaction())
      throw StoreError(StoreErrc::failed, "the transaction was rolled back by the database");
    writer_->exec("COMMIT");
    ++groups_;
    return true;
  } catch (const StoreError& e) {
    std::cerr << "kavro-server: [store] a group of writes was lost: " << e.what() << "\n";
    if (writer_->in_transaction()) {
      try {
        writer_->exec("ROLLBACK");
      } catch (const StoreError&) {
      }
    }
    return false;
  }
}

int SqliteDatabase::schema_version() {
  ReaderLease lease(*this);
  return store::schema_version(lease.connection());
}

void SqliteDatabase::run_read(const std::function<void(Reader&)>& body) {
  ReaderLease lease(*this);
  SqliteConnection& connection = lease.connection();
  // A read unit is a transaction too, so all its queries see the same snapshot.
  connection.transaction("BEGIN", [&] {
    SqliteUnit unit(connection);
    body(unit);
  });
}

void SqliteDatabase::run_write(const std::function<void(Transaction&)>& body) {
  if (writing_thread_.load() == std::this_thread::get_id()) {
    throw StoreError(StoreErrc::misuse, "a write unit cannot start another write unit");
  }
  struct ClearWriter {
    std::atomic<std::thread::id>& owner;
    ~ClearWriter() { owner.store(std::thread::id()); }
  };
  // A job of the writer thread's group: the group holds the lock and its transaction.
  if (group_thread_.load() == std::this_thread::get_id()) {
    writing_thread_.store(std::this_thread::get_id());
    ClearWriter clear{writing_thread_};
    writer_->savepoint([&] {
      SqliteUnit unit(*writer_);
      body(unit);
    });
    return;
  }
  std::lock_guard lock(write_mutex_);
  writing_thread_.store(std::this_thread::get_id());
  ClearWriter clear{writing_thread_};
  // IMMEDIATE takes the write lock up front, so another process's writer waits (busy time-out) at BEGIN
  // instead of failing half-way through the unit.
  writer_->transaction("BEGIN IMMEDIATE", [&] {
    SqliteUnit unit(*writer_);
    body(unit);
  });
}

}  // namespace kavro::store
