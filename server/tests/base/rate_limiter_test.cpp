#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/rate_limiter.h"
#include "support/manual_clock.h"

namespace kavro::base {
namespace {

TEST(RateLimiter, CountsPerKeyWithinAWindow) {
  testing::ManualClock clock;
  RateLimiter limiter(3, 60'000, clock.clock());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.attempt("10.0.0.1")) << i;
  clock.advance(20'000);
  EXPECT_EQ(limiter.attempt("10.0.0.1"), 40'000);
  EXPECT_FALSE(limiter.attempt("10.0.0.2")) << "another address has its own count";
  clock.advance(40'000);
  EXPECT_FALSE(limiter.attempt("10.0.0.1")) << "a new window";
}

TEST(RateLimiter, ManyKeysStillLimitEachOne) {
  testing::ManualClock time;
  RateLimiter limiter(1, 1000, time.clock());
  // Past its pruning threshold the limiter drops only the windows that have ended.
  for (int key = 0; key < 5000; ++key) EXPECT_EQ(limiter.attempt(std::to_string(key)), std::nullopt);
  EXPECT_EQ(limiter.attempt("4999"), 1000);
  time.advance(1000);
  EXPECT_EQ(limiter.attempt("fresh"), std::nullopt);
  EXPECT_EQ(limiter.attempt("4999"), std::nullopt);
  EXPECT_EQ(limiter.attempt("4999"), 1000);
}

TEST(RateLimiter, ARefundGivesBackOneAttemptOfItsWindowOnly) {
  testing::ManualClock time;
  RateLimiter limiter(2, 1000, time.clock());
  EXPECT_EQ(limiter.attempt("a"), std::nullopt);
  EXPECT_EQ(limiter.attempt("a"), std::nullopt);
  EXPECT_EQ(limiter.attempt("a"), 1000);
  limiter.refund("a");
  EXPECT_EQ(limiter.attempt("a"), std::nullopt) << "the refunded place";
  EXPECT_EQ(limiter.attempt("a"), 1000);
  limiter.refund("unknown");
  time.advance(1000);
  // The window the attempts counted in is over: nothing to give back in the next one.
  limiter.refund("a");
  EXPECT_EQ(limiter.attempt("a"), std::nullopt);
  EXPECT_EQ(limiter.attempt("a"), std::nullopt);
  EXPECT_EQ(limiter.attempt("a"), 1000);
}

}  // namespace
}  // namespace kavro::base
