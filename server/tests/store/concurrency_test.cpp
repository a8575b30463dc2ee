#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/sqlite_database.h"
#include "store/store_error.h"
#include "support/temp_dir.h"

namespace kavro::store {
namespace {

using namespace std::chrono_literals;

constexpr Migration kSchema[] = {{1, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"}};

// The code of the StoreError that `work` throws, or nothing. Failures are caught so that a held unit is
// always released and a broken store fails the test instead of hanging it.
template <class F>
std::optional<StoreErrc> error_of(F&& work) {
  try {
    work();
  } catch (const StoreError& e) {
    return e.code();
  }
  return std::nullopt;
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  std::unique_ptr<SqliteDatabase> open(std::chrono::milliseconds busy_timeout = 10s, std::size_t readers = 2) {
    return std::make_unique<SqliteDatabase>(
        SqliteOptions{.file = dir_.path() / "k.sqlite3", .readers = readers, .busy_timeout = busy_timeout}, kSchema);
  }
  static void add_note(Database& db, const char* body) {
    db.write([&](Transaction& tx) { tx.exec("INSERT INTO notes (body) VALUES (?)", {body}); });
  }
  static std::int64_t notes(Database& db) {
    return db.read([](Reader& r) { return r.query_one("SELECT COUNT(*) FROM notes")->int64(0); });
  }

  // Runs a write that stays open until `release` counts down.
  static std::jthread hold_write(Database& db, std::latch& opened, std::latch& release) {
    return std::jthread([&] {
      db.write([&](Transaction& tx) {
        tx.exec("INSERT INTO notes (body) VALUES (?)", {"held"});
        opened.count_down();
        release.wait();
      });
    });
  }

  testing::TempDir dir_;
};

TEST_F(ConcurrencyTest, ReadersSeeCommittedDataWhileAWriteIsOpen) {
  auto db = open();
  add_note(*db, "committed");
  std::latch opened(1), release(1);
  auto writer = hold_write(*db, opened, release);
  opened.wait();
  std::int64_t seen = -1;
  EXPECT_EQ(error_of([&] { seen = notes(*db); }), std::nullopt);
  release.count_down();
  writer.join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(notes(*db), 2);
}

TEST_F(ConcurrencyTest, WriteCommitsWhileAReadKeepsItsSnapshot) {
  auto db = open(1s);
  add_note(*db, "first");
  std::latch opened(1), release(1);
  std::int64_t before = -1, after = -1;
  std::jthread reader([&] {
    db->read([&](Reader& r) {
      before = r.query_one("SELECT COUNT(*) FROM notes")->int64(0);
      opened.count_down();
      release.wait();
      after = r.query_one("SELECT COUNT(*) FROM notes")->int64(0);
    });
  });
  opened.wait();
  // Without WAL the commit would wait for the reader to finish, and fail.
  EXPECT_EQ(error_of([&] { add_note(*db, "second"); }), std::nullopt);
  release.count_down();
  reader.join();
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(notes(*db), 2);
}

TEST_F(ConcurrencyTest, BusyTimeoutHoldsASecondWriterUntilTheFirstCommits) {
  auto first = open();
  auto second = open();  // another process on the same file, as far as SQLite can tell
  std::latch opened(1), release(1);
  auto writer = hold_write(*first, opened, release);
  opened.wait();

  std::atomic<bool> done = false;
  std::optional<StoreErrc> error;
  std::int64_t seen = -1;
  std::jthread waiting([&] {
    // Reads before it writes: the unit must hold the lock from its start, or its snapshot would be stale
    // by the time it writes and SQLite would refuse the write at once.
    error = error_of([&] {
      second->write([&](Transaction& tx) {
        seen = tx.query_one("SELECT COUNT(*) FROM notes")->int64(0);
        tx.exec("INSERT INTO notes (body) VALUES (?)", {"waited"});
      });
    });
    done = true;
  });
  std::this_thread::sleep_for(200ms);  // time for the second writer to reach the lock
  EXPECT_FALSE(done);
  release.count_down();
  writer.join();
  waiting.join();
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(notes(*first), 2);
}

TEST_F(ConcurrencyTest, SecondWriterFailsAsBusyOnceTheTimeoutPasses) {
  auto first = open();
  auto second = open(50ms);
  std::latch opened(1), release(1);
  auto writer = hold_write(*first, opened, release);
  opened.wait();
  EXPECT_EQ(error_of([&] { add_note(*second, "too late"); }), StoreErrc::busy);
  release.count_down();
  writer.join();
  EXPECT_EQ(notes(*first), 1);
}

TEST_F(ConcurrencyTest, ReadUnitsRunAtTheSameTime) {
  constexpr std::size_t kReaders = 3;
  auto db = open(10s, kReaders);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t inside = 0;
  std::atomic<std::size_t> met = 0;
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < kReaders; ++i) {
      threads.emplace_back([&] {
        db->read([&](Reader& r) {
          r.query("SELECT COUNT(*) FROM notes");
          std::unique_lock lock(mutex);
          ++inside;
          changed.notify_all();
          if (changed.wait_for(lock, 5s, [&] { return inside == kReaders; })) ++met;
        });
      });
    }
  }
  EXPECT_EQ(met, kReaders);
}

TEST_F(ConcurrencyTest, ReaderJobsRunSideBySideOffTheCallersThread) {
  constexpr std::size_t kReaders = 3;
  auto db = open(10s, kReaders);
  add_note(*db, "one");
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t inside = 0;
  std::size_t met = 0;
  std::size_t finished = 0;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> off_caller = true;
  for (std::size_t i = 0; i < kReaders; ++i) {
    db->on_reader([&] {
      if (std::this_thread::get_id() == caller) off_caller = false;
      const auto seen = notes(*db);
      std::unique_lock lock(mutex);
      ++inside;
      changed.notify_all();
      if (changed.wait_for(lock, 5s, [&] { return inside == kReaders; }) && seen == 1) ++met;
      ++finished;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return finished == kReaders; }));
  EXPECT_EQ(met, kReaders);
  EXPECT_TRUE(off_caller);
}

// The writes that queue while one group commits go together into the next: one transaction and
// one flush; a unit that throws takes back its own changes only, and is told nothing was kept
// for it only when the whole group is lost.
TEST_F(ConcurrencyTest, WriterJobsCommitAndFlushInGroups) {
  auto db = open();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> heard;
  std::latch first_running(1), release_first(1);
  const auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    heard.push_back(std::move(what));
    changed.notify_all();
  };
  db->on_writer([&]() -> Database::Committed {
    add_note(*db, "first");
    first_running.count_down();
    release_first.wait();
    return [&](bool kept) { record(kept ? "first kept" : "first lost"); };
  });
  first_running.wait();
  const auto flushes_before = db->flushes();
  for (int i = 0; i < 10; ++i) {
    db->on_writer([&, i]() -> Database::Committed {
      if (i == 4) {
        EXPECT_EQ(error_of([&] {
                    db->write([](Transaction& tx) {
                      tx.exec("INSERT INTO notes (body) VALUES ('taken back')");
                      throw StoreError(StoreErrc::failed, "refused");
                    });
                  }),
                  StoreErrc::failed);
        return {};
      }
      add_note(*db, "grouped");
      // A unit inside a unit is refused in a group as anywhere.
      EXPECT_EQ(error_of([&] { db->write([&](Transaction&) { add_note(*db, "nested"); }); }), StoreErrc::misuse);
      return [&](bool kept) { record(kept ? "kept" : "lost"); };
    });
  }
  release_first.count_down();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return heard.size() == 10; }));
  EXPECT_EQ(heard.front(), "first kept");
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "kept"), 9);
  EXPECT_EQ(db->groups(), 2u);
  EXPECT_LE(db->flushes() - flushes_before, 2u);
  lock.unlock();
  EXPECT_EQ(notes(*db), 10);
  EXPECT_EQ(
      db->read([](Reader& r) { return r.query_one("SELECT COUNT(*) FROM notes WHERE body = 'taken back'")->int64(0); }),
      0);
}

}  // namespace
}  // namespace kavro::store
