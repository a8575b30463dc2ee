#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "service/outcome.h"

namespace kavro::chat {

// Counts one attempt of `user` on `limiter`; when the user must wait, the refusal `text` with
// the code "rate_limit" and the wait, which the client turns into its cooldown. The text is
// copied only for a refusal: every message sent counts here.
inline std::optional<Failure> rate_limited(base::RateLimiter& limiter, std::int64_t user, std::string_view text) {
  const auto wait = limiter.attempt(std::to_string(user));
  if (!wait) return std::nullopt;
  return Failure{std::string(text), "rate_limit", *wait};
}

// At most `count` changes of one kind per user in each window.
struct UserLimit {
  int count = 0;
  std::int64_t window_ms = 0;
};

// One kind of change whose push reaches many others (a rename, a reaction, a new server), limited
// per user, with the refusal the user sees.
class UserLimiter {
 public:
  UserLimiter(UserLimit limit, std::string refusal, base::Clock clock)
      : limiter_(limit.count, limit.window_ms, std::move(clock)), refusal_(std::move(refusal)) {}

  // Counts one change of `user`; a refusal when it must wait.
  std::optional<Failure> attempt(std::int64_t user) { return rate_limited(limiter_, user, refusal_); }

 private:
  base::RateLimiter limiter_;
  std::string refusal_;
};

}  // namespace kavro::chat
