#include "chat/common/user_cards.h"

#include <array>

#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// The roles a profile shows (the staff and developer badges come from them); others show none.
constexpr std::array<std::string_view, 3> kShownRoles = {"admin", "owner", "developer"};

json badge_list(const std::string& stored) {
  auto badges = json::parse(stored, nullptr, false);
  return badges.is_array() ? badges : json::array();
}

json shown_role(const std::string& role) {
  for (const auto shown : kShownRoles) {
    if (role == shown) return role;
  }
  return nullptr;
}

}  // namespace

ShownPresence shown_presence(std::string_view status, const std::optional<std::string>& custom_status, bool connected) {
  if (!connected || status == "invisible") return {false, "offline", std::nullopt};
  return {true, std::string(status), custom_status};
}

json user_card(const store::Row& row, bool connected, std::size_t first) {
  const auto presence = shown_presence(row.text(first + 6), row.optional_text(first + 7), connected);
  return {
      {"id", row.int64(first)},
      {"username", row.text(first + 1)},
      {"display_name", json_or_null(row.optional_text(first + 2))},
      {"avatar_url", json_or_null(row.optional_text(first + 3))},
      {"banner_url", json_or_null(row.optional_text(first + 4))},
      {"about", json_or_null(row.optional_text(first + 5))},
      {"online", presence.online},
      {"status", presence.status},
      {"custom_status", json_or_null(presence.custom_status)},
      {"activity", nullptr},
      {"activities", json::array()},
      {"badges", badge_list(row.text(first + 8))},
      {"role", shown_role(row.text(first + 9))},
  };
}

void show_activities(json& record, const ActivityLookup& activities) {
  const json shown = record.value("online", false) ? activities(record["id"].get<std::int64_t>()) : json::array();
  record["activity"] = shown.empty() ? json(nullptr) : shown.front();
  record["activities"] = shown;
}

}  // namespace kavro::chat
