#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kavro::net {

// The deadlines of many connections of one loop on one timer, to the second: a connection costs
// a slot in the bucket of the second it is due instead of a timer of its own, and moving its
// deadline on (every read) costs nothing until that bucket comes up.
class DeadlineWheel : public std::enable_shared_from_this<DeadlineWheel> {
 public:
  using Clock = std::chrono::steady_clock;

  // What the wheel watches. When its bucket comes up it is told the time and answers when it is
  // next due (it has acted on a deadline that passed itself), or nothing to be let go.
  class Watched {
   public:
    virtual std::optional<Clock::time_point> on_due(Clock::time_point now) = 0;

   protected:
    ~Watched() = default;
  };

  explicit DeadlineWheel(boost::asio::any_io_executor executor);
  DeadlineWheel(const DeadlineWheel&) = delete;
  DeadlineWheel& operator=(const DeadlineWheel&) = delete;

  // Asks `watched` at `due` (at the latest a second later; once it is gone, never).
  void watch(std::weak_ptr<Watched> watched, Clock::time_point due);
  // The time of the last tick: cheap, and close enough for deadlines of seconds.
  Clock::time_point now() const { return now_; }
  // Stops ticking; what it watched is let go.
  void stop();

 private:
  static constexpr std::size_t kSlots = 64;

  void tick();

  boost::asio::steady_timer timer_;
  Clock::time_point now_ = Clock::now();
  std::array<std::vector<std::weak_ptr<Watched>>, kSlots> slots_;
  std::size_t cursor_ = 0;
  std::size_t watched_ = 0;
  bool ticking_ = false;
  bool stopped_ = false;
};

}  // namespace kavro::net
