#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "service/rate_limit.h"
#include "service/rest_reply.h"
#include "store/database.h"

namespace kavro::chat {

// Which servers a bot is in. Its owner adds it to a server where the owner may manage the server
// (owner, administrator or the manage-server right, checked at every request); the owner, or
// anyone who may manage that server, takes it out. Members of a server see its bots and their
// commands; a server the caller is not in reads as missing. Each change is pushed to the server's
// members.
class BotInstalls {
 public:
  explicit BotInstalls(store::Database& db, base::Clock clock = base::system_clock_ms);

  // -> {servers: [{id, name}]}, for the bot's owner
  RestReply servers(std::int64_t caller, std::int64_t bot_id);
  // {serverId}
  RestReply add_to_server(std::int64_t caller, std::int64_t bot_id, const nlohmann::json& body);
  // {serverId}
  RestReply leave_server(std::int64_t caller, std::int64_t bot_id, const nlohmann::json& body);
  // -> {bots}
  RestReply server_bots(std::int64_t caller, std::int64_t server_id);
  // -> {commands}
  RestReply server_commands(std::int64_t caller, std::int64_t server_id);

 private:
  store::Database& db_;
  base::Clock clock_;
  UserLimiter change_limit_;
};

}  // namespace kavro::chat
