#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/common/user_cards.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// The users a change of `user_id`'s profile goes to: the user, the presence audience (friends and
// fellow server and group members), direct message partners and request counterparts. Each once,
// in rising order.
std::vector<std::int64_t> profile_audience(store::Reader& reader, std::int64_t user_id);

enum class Picture { avatar, banner };

// Public profiles, and the signed-in user's own profile and settings. Only the fields named here
// can change, each with its limit: the payloads come straight from the network.
class UserProfiles {
 public:
  UserProfiles(store::Database& db, OnlineCheck connected, ActivityLookup activities);

  Outcome profile(std::int64_t caller, const nlohmann::json& payload);
  // {userId} -> {servers: [{id, name, icon_url}]}: only the servers both the caller and the user
  // are members of, by name.
  Outcome mutual_servers(std::int64_t caller, const nlohmann::json& payload);
  Outcome update_profile(std::int64_t caller, const nlohmann::json& payload);
  Outcome settings(std::int64_t caller);
  Outcome update_settings(std::int64_t caller, const nlohmann::json& payload);
  // The payload is the media id alone: an image the caller uploaded.
  Outcome set_picture(std::int64_t caller, const nlohmann::json& payload, Picture picture);

 private:
  store::Database& db_;
  OnlineCheck connected_;
  ActivityLookup activities_;
};

// Answers the profile and settings requests on the chat namespace. `db` and `chat` outlive its
// handlers.
void bind_user_profiles(store::Database& db, realtime::Namespace& chat, ActivityLookup activities);

}  // namespace kavro::chat
