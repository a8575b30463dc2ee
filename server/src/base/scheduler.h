#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace kavro::base {

// A pending timer. Destroying or cancelling it guarantees that its callback does not run.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Timer(Timer&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }

 private:
  std::function<void()> cancel_;
};

// Time and deferred work for code that must not see Asio; the service runs one loop thread,
// and every callback runs on it.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual Timer start_timer(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // Runs the task on a later turn of the loop, never inside the caller.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace kavro::base
