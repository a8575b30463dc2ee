#pragma once

// Shared by the account and chat session tests: a fresh database with the service's schema, a
// clock the test moves, and a loop stand-in that worker threads may post to.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "../store/temp_dir.h"
#include "account/clock.h"
#include "app/migrations.h"
#include "net/scheduler.h"
#include "store/sqlite_database.h"

namespace kavro::testing {

class TestDatabase {
 public:
  store::Database& db() { return *db_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  store::TempDir dir_;
  std::unique_ptr<store::SqliteDatabase> db_ = std::make_unique<store::SqliteDatabase>(
      store::SqliteOptions{.file = store::database_file(dir_.path()), .readers = 2}, app::server_migrations());
};

// Starts at an arbitrary fixed instant; read from any thread.
class ManualClock {
 public:
  account::Clock clock() {
    return [this] { return now_.load(); };
  }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::atomic<std::int64_t> now_{1'700'000'000'000};
};

// Posts from any thread; the test thread runs them. Timers never fire.
class ThreadSafeScheduler final : public net::Scheduler {
 public:
  net::Timer start_timer(std::chrono::milliseconds, std::function<void()>) override { return net::Timer(); }
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  // Runs posted tasks until `done` holds; throws after five seconds.
  void run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, deadline, [this] { return !posted_.empty(); }))
          throw std::runtime_error("timed out waiting for the loop");
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace kavro::testing
