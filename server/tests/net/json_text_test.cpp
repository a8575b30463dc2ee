#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/json_text.h"

namespace kavro::net {
namespace {

using nlohmann::json;

// nlohmann's own text for a value, which ours must match byte for byte: clients and tests
// parse either.
std::string reference(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

TEST(JsonText, StringsAreWrittenAsNlohmannWritesThem) {
  const std::pair<const char*, std::string> cases[] = {
      {"plain", "hello"},
      {"empty", ""},
      {"named escapes", "a\"b\\c\bd\fe\nf\rg\th"},
      {"other controls", std::string("\x00\x01\x1f", 3)},
      {"delete is not escaped", "a\x7f"},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z"},
      {"overlong lead", "a\xC0\xAFz"},
      {"overlong three bytes", "a\xE0\x80\x80z"},
      {"surrogate", "a\xED\xA0\x80z"},
      {"past U+10FFFF", "a\xF4\x90\x80\x80z"},
      {"bad lead", "a\xF5\xFFz"},
      {"broken after a valid start: the breaking byte starts again",
       "a\xE2\x82"
       "A\xE2\x82\xACz"},
      {"broken by a new lead", "\xE2\xC3\xA9"},
      {"cut short at the end", "abc\xF0\x9F\x98"},
      {"escape after a broken sequence", "\xC3\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dump_json(json(text)), reference(json(text)));
  }
}

// Byte strings drawn mostly from the bytes that matter (escapes, leads, continuations, edges of
// the ranges), so that most of them hold broken sequences of every kind.
TEST(JsonText, RandomBytesMatchTheReference) {
  static constexpr unsigned char kBytes[] = {'a',  '"',  '\\', '\n', 0x00, 0x1f, 0x7f, 0x80, 0x8f, 0x90,
                                             0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec,
                                             0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  std::mt19937 random(34);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kBytes - 1);
  for (int n = 0; n < 50'000; ++n) {
    std::string text(length(random), '\0');
    for (auto& c : text) c = static_cast<char>(kBytes[pick(random)]);
    const json value = text;
    ASSERT_EQ(dump_json(value), reference(value)) << json::binary({text.begin(), text.end()}).dump();
  }
}

TEST(JsonText, ValuesOfEveryKindMatchTheReference) {
  const json cases[] = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(),
      2.5,
      1.0,
      1e300,
      json::array(),
      json::object(),
      json::binary({1, 2, 3}),
      {{"message", {{"id", 7}, {"content", "hi"}, {"reactions", nullptr}, {"media", json::array()}}},
       {"z", {1, "two", {3.5, false}}},
       {"\xC3\xA9\x80 key", "value"}},
  };
  for (const auto& value : cases) {
    EXPECT_EQ(dump_json(value), reference(value));
    std::string out = "42";
    append_json(out, value);
    EXPECT_EQ(out, "42" + reference(value));
  }
}

}  // namespace
}  // namespace kavro::net
