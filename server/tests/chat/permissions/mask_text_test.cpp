#include "chat/permissions/mask_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kavro::chat {
namespace {

using nlohmann::json;

TEST(MaskText, TakesDecimalIntegersOfAnyWidthInOneSpelling) {
  const std::string wide(kMaskTextMax, '9');
  const struct {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"000", "0"},
      {"2048", "2048"},
      {"0042", "42"},
      {"-1", "-1"},
      {"-003", "-3"},
      {"340282366920938463463374607431768211456", "340282366920938463463374607431768211456"},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"+4", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"--1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask_text(c.text), c.expected);
  }
  EXPECT_EQ(mask_text(wide), wide) << "at the limit";
  EXPECT_EQ(mask_text(wide + "9"), std::nullopt) << "past the limit";
}

TEST(MaskText, ARequestMayNameAMaskAsTextOrAsAnInteger) {
  EXPECT_EQ(mask_field(json("-3")), "-3");
  EXPECT_EQ(mask_field(json(4096)), "4096");
  EXPECT_EQ(mask_field(json(-1)), "-1");
  EXPECT_EQ(mask_field(json(18446744073709551615ull)), "18446744073709551615");
  for (const auto& refused : {json(1.5), json(true), json(nullptr), json::array(), json("x")}) {
    EXPECT_EQ(mask_field(refused), std::nullopt) << refused.dump();
  }
}

TEST(MaskText, BitsComeFromTheTwosComplementForm) {
  const struct {
    const char* text;
    Mask expected;
  } cases[] = {
      {"0", 0},
      {"1", permission::administrator},
      {"2048", permission::view_channel},
      {"262143", permission::all},
      {"-1", permission::all},
      {"-3", permission::all & ~permission::manage_server},
      {"-262144", 0},                                                 // -2^18: nothing in the low bits
      {"262144", 0},                                                  // bit 18 only: no permission
      {"1048577", permission::administrator},                         // bits 20 and 0
      {"1267650600228229401496703205376", 0},                         // 2^100
      {"1267650600228229401496703207424", permission::view_channel},  // 2^100 + 2048
      {"-1267650600228229401496703205377", permission::all},          // -(2^100) - 1
      {"abc", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask_bits(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kavro::chat
