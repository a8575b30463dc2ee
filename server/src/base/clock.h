#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kavro::base {

// Milliseconds since the epoch. Injected so that tests can move time (code expiry, rate windows).
using Clock = std::function<std::int64_t()>;

inline std::int64_t system_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kavro::base
