#include "store/sqlite_database.h"

#include "store/sqlite_connection.h"
#include "store/sqlite_migrator.h"
#include "store/sqlite_unit.h"
#include "store/store_error.h"

namespace kavro::store {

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
}

SqliteDatabase::~SqliteDatabase() = default;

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
  std::lock_guard lock(write_mutex_);
  writing_thread_.store(std::this_thread::get_id());
  struct ClearWriter {
    std::atomic<std::thread::id>& owner;
    ~ClearWriter() { owner.store(std::thread::id()); }
  } clear{writing_thread_};
  // IMMEDIATE takes the write lock up front, so another process's writer waits (busy time-out) at BEGIN
  // instead of failing half-way through the unit.
  writer_->transaction("BEGIN IMMEDIATE", [&] {
    SqliteUnit unit(*writer_);
    body(unit);
  });
}

}  // namespace kavro::store
