#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "store/sqlite_database.h"
#include "support/temp_dir.h"

namespace kavro::store {
namespace {

using namespace std::chrono_literals;

constexpr Migration kSchema[] = {{1, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"}};

class DurabilityTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  SqliteDatabase db_{SqliteOptions{.file = dir_.path() / "k.sqlite3", .readers = 1}, kSchema};

  // Waits (bounded) until `count` callbacks ran.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(done_.wait_for(lock, 10s, [&] { return called_ >= count; }));
  }
  std::function<void(bool)> count_call(std::uint64_t* flushes_seen = nullptr) {
    return [this, flushes_seen](bool durable) {
      EXPECT_TRUE(durable);
      if (flushes_seen) *flushes_seen = db_.flushes();
      std::lock_guard lock(mutex_);
      ++called_;
      done_.notify_all();
    };
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t called_ = 0;
};

TEST_F(DurabilityTest, ACallerHearsOnlyAfterAFlushThatBeganAfterItsCommit) {
  db_.write([](Transaction& tx) { tx.exec("INSERT INTO notes (body) VALUES ('kept')"); });
  const auto before = db_.flushes();
  std::uint64_t seen = 0;
  db_.when_durable(count_call(&seen));
  wait_for(1);
  EXPECT_GT(seen, before);
}

TEST_F(DurabilityTest, EveryoneWhoAskedDuringAFlushSharesTheNextOne) {
  constexpr int kCallers = 100;
  const auto before = db_.flushes();
  // While the first flush's callers are being told, a hundred commits ask: one flush serves them all.
  db_.write([](Transaction& tx) { tx.exec("INSERT INTO notes (body) VALUES ('first')"); });
  db_.when_durable([this](bool) {
    for (int i = 0; i < kCallers; ++i) {
      db_.write([](Transaction& tx) { tx.exec("INSERT INTO notes (body) VALUES ('x')"); });
      db_.when_durable(count_call());
    }
    count_call()(true);
  });
  wait_for(kCallers + 1);
  EXPECT_EQ(db_.flushes() - before, 2u);
  EXPECT_EQ(db_.read([](Reader& r) { return r.query_one("SELECT COUNT(*) FROM notes")->int64(0); }), kCallers + 1);
}

// The log is copied into the database file as it grows, off the thread that commits: after some
// megabytes of commits the file holds most of them. The newest pages may still wait in the log
// until it grows past the next checkpoint's size (a few megabytes), so "most" is half here.
TEST_F(DurabilityTest, TheLogIsCheckpointedIntoTheDatabaseAsItGrows) {
  const auto file = dir_.path() / "k.sqlite3";
  const std::string body(4000, 'x');
  for (int i = 0; i < 3000; ++i) {
    db_.write([&](Transaction& tx) { tx.exec("INSERT INTO notes (body) VALUES (?)", {body}); });
  }
  constexpr std::uintmax_t kMost = 3000u * 4000u / 2;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::filesystem::file_size(file) < kMost && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(std::filesystem::file_size(file), kMost);
}

}  // namespace
}  // namespace kavro::store
