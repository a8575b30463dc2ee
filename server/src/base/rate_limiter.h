#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"

namespace kavro::base {

// At most `limit` attempts per key (an address) in each window. Thread-safe.
class RateLimiter {
 public:
  RateLimiter(int limit, std::int64_t window_ms, Clock clock = system_clock_ms)
      : limit_(limit), window_ms_(window_ms), clock_(std::move(clock)) {}

  // Counts one attempt; nothing when it may go ahead, else the milliseconds until it may.
  std::optional<std::int64_t> attempt(std::string_view key);
  // Takes back an attempt that went ahead and then came to nothing, while its window lasts.
  void refund(std::string_view key);

 private:
  struct Window {
    std::int64_t start = 0;
    int count = 0;
  };
  // Drops the windows that have ended, oldest first, a few at a time: never a scan of them all.
  void prune(std::int64_t now);

  int limit_;
  std::int64_t window_ms_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
  // Each window by its start, in the order they began; one whose key began another since is
  // passed over.
  std::deque<std::pair<std::int64_t, std::string>> starts_;
};

}  // namespace kavro::base
