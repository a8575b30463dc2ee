#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/rate_limiter.h"
#include "chat/common/outcome.h"

namespace kavro::chat {

// Counts one attempt of `user` on `limiter`; when the user must wait, the refusal `text` with
// the code "rate_limit" and the wait, which the client turns into its cooldown.
inline std::optional<Failure> rate_limited(base::RateLimiter& limiter, std::int64_t user, std::string text) {
  const auto wait = limiter.attempt(std::to_string(user));
  if (!wait) return std::nullopt;
  return Failure{std::move(text), "rate_limit", *wait};
}

}  // namespace kavro::chat
