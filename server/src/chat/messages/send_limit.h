#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "service/outcome.h"
#include "service/rate_limit.h"

namespace kavro::chat {

struct SendLimit {
  int messages = 8;
  std::int64_t window_ms = 5000;
};

// The message send limit of a chat kind, per user. A refusal carries the code and wait the client
// turns into its composer cooldown.
class SendLimiter {
 public:
  SendLimiter(SendLimit limit, base::Clock clock) : limiter_(limit.messages, limit.window_ms, std::move(clock)) {}

  // Counts one send of `user`; a refusal when it must wait.
  std::optional<Failure> attempt(std::int64_t user) {
    return rate_limited(limiter_, user, "You're sending messages too fast.");
  }
  // A counted send that was refused all the same: it does not count.
  void refund(std::int64_t user) { limiter_.refund(std::to_string(user)); }

 private:
  base::RateLimiter limiter_;
};

}  // namespace kavro::chat
