#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "service/online_check.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// Server, role and category names: trimmed, 1 to 100 characters; channel names 1 to 50, the
// client's own limit.
inline constexpr std::size_t kNameMaxUnits = 100;
inline constexpr std::size_t kChannelNameMaxUnits = 50;
Checked<std::string> server_name_field(const nlohmann::json& payload, const char* field, const char* what,
                                       std::size_t max_units = kNameMaxUnits);

// The server as its member `user_id` sees it (with that member's `permission_bits`); nothing
// when the server does not exist.
std::optional<nlohmann::json> server_json(store::Reader& reader, std::int64_t server_id, std::int64_t user_id);

inline constexpr store::Sql kChannelById =
    "SELECT id, server_id, category_id, type, name, topic, slowmode_seconds, nsfw, user_limit, position "
    "FROM channels WHERE id = ?";
inline constexpr store::Sql kChannelsOfServer =
    "SELECT id, server_id, category_id, type, name, topic, slowmode_seconds, nsfw, user_limit, position "
    "FROM channels WHERE server_id = ? ORDER BY position, id";
nlohmann::json channel_json(const store::Row& row);  // a row of the two queries above

inline constexpr store::Sql kCategoriesOfServer =
    "SELECT id, server_id, name, position FROM channel_categories WHERE server_id = ? ORDER BY position, id";
nlohmann::json category_json(const store::Row& row);

// Whether the user may be seen online: connected and not invisible.
bool shown_online(const std::string& status, std::int64_t user_id, const OnlineCheck& online);

// A member as the other members see it, from the columns id, username, display_name, avatar_url,
// custom_status, status: `online` false shows "offline" without a custom status, so nobody learns
// that someone is invisible.
nlohmann::json member_json(const store::Row& row, const char* role, nlohmann::json roles, bool online);

// Makes the user a member: refused when banned; a member already is answered as a fresh join
// is, without the push. The reply is {server} and, for a new member, "server:member-joined" to
// every member. `joined` tells whether the user was added.
struct Admission {
  Outcome outcome;
  bool joined = false;
};
Admission admit_member(store::Transaction& tx, std::int64_t server_id, std::int64_t user_id, std::int64_t now,
                       const OnlineCheck& online);

}  // namespace kavro::chat
