#include "base/rate_limiter.h"

namespace kavro::base {
namespace {

// Past this many keys the windows that have ended are dropped, so the map stays small.
constexpr std::size_t kPruneAbove = 4096;

}  // namespace

std::optional<std::int64_t> RateLimiter::attempt(std::string_view key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (windows_.size() > kPruneAbove) {
    std::erase_if(windows_, [&](const auto& entry) { return now - entry.second.start >= window_ms_; });
  }
  auto found = windows_.find(key);
  if (found == windows_.end()) found = windows_.emplace(std::string(key), Window{now, 0}).first;
  Window& window = found->second;
  if (now - window.start >= window_ms_) window = Window{now, 0};
  if (window.count >= limit_) return window.start + window_ms_ - now;
  ++window.count;
  return std::nullopt;
}

}  // namespace kavro::base
