#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace kavro::testing {

// A clock the test moves (code expiry, rate windows). Starts at an arbitrary fixed instant; read
// from any thread.
class ManualClock {
 public:
  base::Clock clock() {
    return [this] { return now_.load(); };
  }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::atomic<std::int64_t> now_{1'700'000'000'000};
};

}  // namespace kavro::testing
