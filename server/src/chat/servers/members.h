#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/common/activity_board.h"
#include "chat/common/call_rights.h"
#include "chat/servers/server_rows.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// A server's member list, and removing members by kick or ban. The caller is the signed-in
// user of the socket; a server the caller is not in reads as missing.
class ServerMembers {
 public:
  ServerMembers(store::Database& db, OnlineCheck online, ActivityLookup activities,
                base::Clock clock = base::system_clock_ms);

  // {members}: every member with the standing ("owner", "admin", "member") the panel groups by,
  // and the presence and activities as the other members may see them.
  Outcome list(std::int64_t caller, const nlohmann::json& payload);
  // Needs the kick right and a target ranked below the caller; the owner and the caller
  // themselves can't be removed.
  Outcome kick(std::int64_t caller, const nlohmann::json& payload);
  // As kick, with the ban right, and the user can't join again.
  Outcome ban(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, targetUserId}: with the ban right, the user may join again.
  Outcome unban(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  OnlineCheck online_;
  ActivityLookup activities_;
  base::Clock clock_;
};

// Answers "server:members", "server:kick", "server:ban" and "server:unban"; a kick or ban tells
// `calls`. `db`, `chat` and `calls` outlive the handlers.
void bind_server_members(store::Database& db, realtime::Namespace& chat, ActivityLookup activities, CallRights& calls);

}  // namespace kavro::chat
