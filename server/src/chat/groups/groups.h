#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/common/call_rights.h"
#include "realtime/namespace.h"
#include "service/online_check.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// The creator and up to this many others: the create dialog lets the creator pick 20 friends.
inline constexpr std::size_t kMaxGroupMembersBesidesCreator = 20;

// Groups and their members. The caller is always the signed-in user of the socket; every payload
// comes straight from the network and is checked here. Members are friends of the creator, who
// alone renames a group, changes its icon, adds and removes members and deletes it; the others
// may leave. Pushes reach the group's members only. Creating and renaming are limited per user.
class Groups {
 public:
  Groups(store::Database& db, OnlineCheck online, base::Clock clock = base::system_clock_ms);

  Outcome create(std::int64_t caller, const nlohmann::json& payload);
  Outcome members(std::int64_t caller, const nlohmann::json& payload);
  Outcome leave(std::int64_t caller, const nlohmann::json& payload);
  Outcome kick(std::int64_t caller, const nlohmann::json& payload);
  Outcome rename(std::int64_t caller, const nlohmann::json& payload);
  Outcome update_icon(std::int64_t caller, const nlohmann::json& payload);
  Outcome delete_icon(std::int64_t caller, const nlohmann::json& payload);
  Outcome add_members(std::int64_t caller, const nlohmann::json& payload);
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  OnlineCheck online_;
  base::Clock clock_;
  UserLimiter create_limit_;
  UserLimiter rename_limit_;
};

// Answers the group requests on the chat namespace (group messages are the messages area's); a
// member's leave or removal and the group's deletion tell `calls`. `db`, `chat` and `calls`
// outlive its handlers.
void bind_groups(store::Database& db, realtime::Namespace& chat, CallRights& calls);

}  // namespace kavro::chat
