#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/common/activity_board.h"
#include "service/online_check.h"
#include "store/row.h"

// The columns `user_card` reads, in this order, from the users table under the alias `u`.
#define KAVRO_USER_CARD_COLUMNS \
  "u.id, u.username, u.display_name, u.avatar_url, u.banner_url, u.about, u.status, u.custom_status, u.badges, u.role"

namespace kavro::chat {

inline constexpr std::size_t kUserCardColumns = 10;

// A presence as other users may see it.
struct ShownPresence {
  bool online = false;
  std::string status;
  std::optional<std::string> custom_status;
};

// "invisible", and no socket at all, show as "offline" without a custom status: others never
// learn that someone is invisible.
ShownPresence shown_presence(std::string_view status, const std::optional<std::string>& custom_status, bool connected);

// The public record of the user in `row` (the card columns, from column `first` on): never the
// account's secrets or ban, and the presence as `shown_presence` with `connected`. Pass false for
// a viewer outside the user's presence audience, who sees the user offline.
nlohmann::json user_card(const store::Row& row, bool connected, std::size_t first = 0);

// Sets `activity` (the first, or null) and `activities` of a user record (its `id`) to what the
// user shares, when the record shows the user online; an offline record shows none.
void show_activities(nlohmann::json& record, const ActivityLookup& activities);

}  // namespace kavro::chat
