#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "service/payload.h"

namespace kavro::chat {
namespace {

TEST(Payload, IsoTimeIsTheUtcTextTheClientReads) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'700'000'000'000, "2023-11-14T22:13:20.000Z"},
      {951'782'400'123, "2000-02-29T00:00:00.123Z"},    // a leap day of a century's leap year
      {4'102'444'799'999, "2099-12-31T23:59:59.999Z"},  // the last millisecond of a year
      {1'709'164'800'007, "2024-02-29T00:00:00.007Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(iso_time(ms), text) << ms;
}

}  // namespace
}  // namespace kavro::chat
