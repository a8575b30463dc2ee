#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "account/clock.h"
#include "chat/common/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// The creator and up to this many others: the create dialog lets the creator pick 20 friends.
inline constexpr std::size_t kMaxGroupMembersBesidesCreator = 20;

// Whether a user has a chat socket open.
using OnlineCheck = std::function<bool(std::int64_t user_id)>;

// Groups and their members. The caller is always the signed-in user of the socket; every payload
// comes straight from the network and is checked here. Members are friends of the creator, who
// alone renames a group, changes its icon, adds and removes members and deletes it; the others
// may leave. Pushes reach the group's members only.
class Groups {
 public:
  Groups(store::Database& db, OnlineCheck online, account::Clock clock = account::system_clock_ms);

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
  account::Clock clock_;
};

}  // namespace kavro::chat
