#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "base/scheduler.h"

namespace kavro::testing {

// A loop stand-in that worker threads may post to: the test thread runs what they post. Timers
// never fire.
class ThreadSafeScheduler final : public base::Scheduler {
 public:
  base::Timer start_timer(std::chrono::milliseconds, std::function<void()>) override { return base::Timer(); }
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  // Runs what is posted, and what that posts, until nothing is left; waits for nothing.
  void drain() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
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
