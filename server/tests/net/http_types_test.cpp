#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "net/http_types.h"

namespace kavro::net {
namespace {

TEST(HttpResponse, RetryAfterRoundsTheWaitUpToWholeSeconds) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {1, "1"}, {999, "1"}, {1000, "1"}, {1001, "2"}, {59'001, "60"}, {60'000, "60"},
  };
  for (const auto& [wait_ms, seconds] : cases) {
    HttpResponse response;
    response.set_retry_after(wait_ms);
    EXPECT_EQ(response.header("Retry-After"), seconds) << wait_ms;
  }
}

TEST(HttpResponse, RetryAfterReplacesAnEarlierOne) {
  HttpResponse response;
  response.set_retry_after(5'000).set_retry_after(2'500);
  ASSERT_EQ(response.headers.size(), 1U);
  EXPECT_EQ(response.header("Retry-After"), "3");
}

}  // namespace
}  // namespace kavro::net
