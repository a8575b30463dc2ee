#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/bots/bot_events.h"
#include "service/rate_limit.h"
#include "service/rest_reply.h"
#include "store/database.h"

namespace kavro::chat {

// Slash commands run by members. An invocation names its server, channel, bot and command, all
// checked: the caller may view and post in that text channel of that server, the bot is in the
// server, has the command, may view and post there, and listens for events now. It becomes an
// interaction that the bot hears as "command.invoke" and may answer once, within 15 minutes,
// through the bot interface; only the bot it was issued to may answer it. Invocations are limited
// per user.
class BotInteractions {
 public:
  static constexpr std::int64_t kReplyWindowMs = 15 * 60 * 1000;

  BotInteractions(store::Database& db, BotEvents& events, base::Clock clock = base::system_clock_ms);

  // {serverId, channelId, botId, command, options: {text}?} -> {ok: true}
  RestReply invoke(std::int64_t caller, const nlohmann::json& body);

  // Where the answer to interaction `id` goes, when `bot_id` may answer it now. Nothing for an
  // unknown, foreign, answered or expired interaction.
  struct Target {
    std::int64_t server_id = 0;
    std::int64_t channel_id = 0;
  };
  std::optional<Target> open_interaction(store::Reader& reader, std::int64_t bot_id, std::int64_t interaction_id);
  // The interaction is answered: never again.
  void close_interaction(store::Transaction& tx, std::int64_t interaction_id);

 private:
  store::Database& db_;
  BotEvents& events_;
  base::Clock clock_;
  UserLimiter invoke_limit_;
};

}  // namespace kavro::chat
