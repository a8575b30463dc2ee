#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/presence/presence_service.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

struct Accepted {
  const char* name;
  json payload;
  std::optional<std::string> status;
  std::optional<std::string> custom_status;
};

TEST(StatusChange, AcceptsEachChosenStatusAndTrimmedCustomStatus) {
  const std::string sixty(60, 'x');
  // U+1F600 is two UTF-16 units: 30 of them make exactly 60.
  std::string thirty_faces;
  for (int i = 0; i < 30; ++i) thirty_faces += "\xF0\x9F\x98\x80";
  const Accepted cases[] = {
      {"online", {{"status", "online"}}, "online", std::nullopt},
      {"idle", {{"status", "idle"}}, "idle", std::nullopt},
      {"dnd", {{"status", "dnd"}}, "dnd", std::nullopt},
      {"invisible", {{"status", "invisible"}}, "invisible", std::nullopt},
      {"trimmed", {{"custom_status", "  coding \t"}}, std::nullopt, "coding"},
      {"empty clears", {{"custom_status", ""}}, std::nullopt, ""},
      {"blank clears", {{"custom_status", "   "}}, std::nullopt, ""},
      {"60 units", {{"custom_status", sixty}}, std::nullopt, sixty},
      {"60 units after trimming", {{"custom_status", "  " + sixty + "  "}}, std::nullopt, sixty},
      {"astral 60 units", {{"custom_status", thirty_faces}}, std::nullopt, thirty_faces},
      {"both", {{"status", "dnd"}, {"custom_status", "away"}}, "dnd", "away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_status_change(c.payload);
    ASSERT_TRUE(std::holds_alternative<StatusChange>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<StatusChange>(parsed).status, c.status);
    EXPECT_EQ(std::get<StatusChange>(parsed).custom_status, c.custom_status);
  }
}

TEST(StatusChange, RefusesEverythingElse) {
  std::string thirty_one_faces;
  for (int i = 0; i < 31; ++i) thirty_one_faces += "\xF0\x9F\x98\x80";
  const std::pair<const char*, json> cases[] = {
      {"not an object", json("online")},
      {"no field", json::object()},
      {"unknown status", {{"status", "offline"}}},
      {"status case", {{"status", "Online"}}},
      {"status number", {{"status", 1}}},
      {"status null", {{"status", nullptr}}},
      {"custom status number", {{"custom_status", 5}}},
      {"custom status null", {{"custom_status", nullptr}}},
      {"61 units", {{"custom_status", std::string(61, 'x')}}},
      {"custom status with NUL", {{"custom_status", std::string("co\0ding", 7)}}},
      {"custom status over two lines", {{"custom_status", "co\nding"}}},
      {"custom status with DEL",
       {{"custom_status",
         "co\x7F"
         "ding"}}},
      {"62 astral units", {{"custom_status", thirty_one_faces}}},
      {"good status, bad custom status", {{"status", "idle"}, {"custom_status", std::string(61, 'x')}}},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    const auto parsed = parse_status_change(payload);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_FALSE(std::get<std::string>(parsed).empty());
  }
}

}  // namespace
}  // namespace kavro::chat
