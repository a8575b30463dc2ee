#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// A channel's overrides, for one role or one member each: what it allows and denies beyond what
// the server grants. Reading and writing them needs the manage-roles or the manage-permissions
// right in that channel; a channel the caller may not view reads as missing. A write keeps to the
// hierarchy: a role below the caller's highest role, a member ranked below the caller (or the
// caller), and only bits the caller holds in the channel change. An override that allows and
// denies nothing is not kept. What a change brings into or takes out of view is pushed.
class ChannelPermissions {
 public:
  explicit ChannelPermissions(store::Database& db, base::Clock clock = base::system_clock_ms);

  // {channelId} -> {overwrites: [{target_type, target_id, allow, deny}]}
  Outcome list(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, channelId, targetType, targetId, allow, deny}
  Outcome set(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, channelId, targetType, targetId}
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);

 private:
  Outcome write(std::int64_t caller, const nlohmann::json& payload, bool keep);

  store::Database& db_;
  UserLimiter change_limit_;
};

}  // namespace kavro::chat
