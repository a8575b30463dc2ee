#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// A server's roles and who holds them. The caller is the signed-in user of the socket; a server
// the caller is not in reads as missing. Every change needs the manage-roles right and keeps to
// the hierarchy: only roles below the caller's highest role, only bits the caller holds, and the
// roles of members ranked below the caller (the owner: anyone's, their own too). The default
// role, "@everyone", holds position 0 and only its mask changes; the others hold 1 up, without
// gaps. Every change is pushed to the server's members, and so is what it brings into or takes
// out of view ("channel:created", "channel:deleted").
class ServerRoles {
 public:
  explicit ServerRoles(store::Database& db, base::Clock clock = base::system_clock_ms);

  // {serverId} -> {roles}, highest first: {id, name, color, hoist, permissions, position, is_everyone}.
  Outcome list(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, name, color} -> {role}: a role with no permissions, just above the default role.
  Outcome create(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, roleId, and any of name, color, hoist, permissions} -> {role}
  Outcome update(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, roleId}: the role goes from its holders and its channel overrides.
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, roleIds}: every role but the default one, lowest first.
  Outcome reorder(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, targetUserId, roleId}
  Outcome add_to_member(std::int64_t caller, const nlohmann::json& payload);
  Outcome remove_from_member(std::int64_t caller, const nlohmann::json& payload);

 private:
  Outcome change_holding(std::int64_t caller, const nlohmann::json& payload, bool add);

  store::Database& db_;
  base::Clock clock_;
  UserLimiter change_limit_;
};

}  // namespace kavro::chat
