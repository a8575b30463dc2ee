#include "base/rate_limiter.h"

namespace kavro::base {
namespace {

// Windows dropped per attempt at most, so that no one attempt pays for a crowd that left.
constexpr int kPrunePerAttempt = 8;

}  // namespace

void RateLimiter::prune(std::int64_t now) {
  for (int i = 0; i < kPrunePerAttempt && !starts_.empty(); ++i) {
    const auto& [start, key] = starts_.front();
    if (now - start < window_ms_) return;
    const auto found = windows_.find(key);
    if (found != windows_.end() && found->second.start == start) windows_.erase(found);
    starts_.pop_front();
  }
}

std::optional<std::int64_t> RateLimiter::attempt(std::string_view key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  prune(now);
  auto found = windows_.find(key);
  if (found == windows_.end()) {
    found = windows_.emplace(std::string(key), Window{now, 0}).first;
    starts_.emplace_back(now, found->first);
  }
  Window& window = found->second;
  if (now - window.start >= window_ms_) {
    window = Window{now, 0};
    starts_.emplace_back(now, found->first);
  }
  if (window.count >= limit_) return window.start + window_ms_ - now;
  ++window.count;
  return std::nullopt;
}

void RateLimiter::refund(std::string_view key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(key);
  if (found == windows_.end() || now - found->second.start >= window_ms_ || found->second.count == 0) return;
  --found->second.count;
}

}  // namespace kavro::base
