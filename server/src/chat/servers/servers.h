#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/common/activity_board.h"
#include "chat/common/call_rights.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// Servers, their channels and categories. The caller is always the signed-in user of the socket;
// every payload comes straight from the network and is checked here. Ids of a server the caller
// is not a member of read as missing, so they tell nothing. Creating servers, creating channels and
// categories, and changing them are limited per user.
class Servers {
 public:
  explicit Servers(store::Database& db, base::Clock clock = base::system_clock_ms);

  Outcome list(std::int64_t caller);
  Outcome create(std::int64_t caller, const nlohmann::json& payload);
  Outcome update(std::int64_t caller, const nlohmann::json& payload);
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);
  Outcome leave(std::int64_t caller, const nlohmann::json& payload);

  Outcome channels(std::int64_t caller, const nlohmann::json& payload);
  Outcome create_channel(std::int64_t caller, const nlohmann::json& payload);
  Outcome update_channel(std::int64_t caller, const nlohmann::json& payload);
  Outcome delete_channel(std::int64_t caller, const nlohmann::json& payload);

  Outcome create_category(std::int64_t caller, const nlohmann::json& payload);
  Outcome rename_category(std::int64_t caller, const nlohmann::json& payload);
  Outcome delete_category(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  base::Clock clock_;
  UserLimiter server_limit_;
  UserLimiter channel_limit_;
  UserLimiter change_limit_;
};

// Answers the server, channel and category requests, "server:subscribe", and the invite and
// discovery requests, and the member list, kicks and bans, on the chat namespace; what takes a
// place in a voice channel (a deleted server or channel, a leave, a kick, a ban) tells `calls`.
// `db`, `chat` and `calls` outlive its handlers.
std::shared_ptr<Servers> bind_servers(store::Database& db, realtime::Namespace& chat, ActivityLookup activities,
                                      CallRights& calls);

}  // namespace kavro::chat
