#include <gtest/gtest.h>

#include "net/range.h"

namespace kavro::net {
namespace {

TEST(Range, ChoosesWhatTheHeaderAsksOfA1000ByteBody) {
  const std::pair<std::string_view, RangeChoice> cases[] = {
      {"", WholeBody{}},
      {"bytes=0-99", ByteRange{0, 99}},
      {"bytes=100-", ByteRange{100, 999}},
      {"bytes=-200", ByteRange{800, 999}},      // the final 200 bytes
      {"bytes=-5000", ByteRange{0, 999}},       // a suffix longer than the body is all of it
      {"bytes=900-5000", ByteRange{900, 999}},  // the end is clamped
      {"Bytes=5-5", ByteRange{5, 5}},           // the unit is case-insensitive
      {"bytes=999-999", ByteRange{999, 999}},
      {"bytes=1000-", RangeNotSatisfiable{}},
      {"bytes=1000-1200", RangeNotSatisfiable{}},
      {"bytes=-0", RangeNotSatisfiable{}},
      // Malformed or unsupported: served whole, as a server may ignore Range.
      {"bytes=5-1", WholeBody{}},
      {"bytes=0-1,5-6", WholeBody{}},
      {"items=0-1", WholeBody{}},
      {"bytes=a-b", WholeBody{}},
      {"bytes=-", WholeBody{}},
      {"bytes=1", WholeBody{}},
      {"bytes=99999999999999999999999-", WholeBody{}},
  };
  for (const auto& [header, expected] : cases) EXPECT_EQ(choose_range(header, 1000), expected) << header;
}

TEST(Range, AnEmptyBodyHasNoSatisfiableRange) {
  EXPECT_EQ(choose_range("bytes=0-", 0), RangeChoice(RangeNotSatisfiable{}));
  EXPECT_EQ(choose_range("bytes=-1", 0), RangeChoice(RangeNotSatisfiable{}));
  EXPECT_EQ(choose_range("", 0), RangeChoice(WholeBody{}));
}

}  // namespace
}  // namespace kavro::net
