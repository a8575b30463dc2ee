#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "chat/bots/bot_interactions.h"
#include "chat/common/channel_feed.h"
#include "net/http_types.h"
#include "service/rest_reply.h"
#include "store/database.h"

namespace kavro::chat {

// The bot interface: REST under /api/bot-api/ with "Authorization: Bot <token>". A bot posts in
// the text channels of its servers where it may view and post, replaces its slash commands, and
// answers its interactions. At most 120 requests a minute come from one address and 60 from one
// bot. Refusals are {error: code}: unauthorized, rate_limited, content_required,
// content_too_long, invalid_content, channel_not_found, bot_not_in_server, permission_denied,
// interaction_not_found_or_expired and those of the command set (bot_commands.h).
class BotApi {
 public:
  static constexpr int kRequestsPerAddress = 120;
  static constexpr int kRequestsPerBot = 60;

  BotApi(store::Database& db, BotInteractions& interactions, std::shared_ptr<const ChannelFeed> feed,
         base::Clock clock = base::system_clock_ms);

  // The bot a request comes from, or its refusal: 401 for no or a wrong token, 429 past a limit.
  std::variant<std::int64_t, RestReply> authenticate(const net::HttpRequest& request);

  // -> {id, name, username, avatar_url, servers}
  RestReply me(std::int64_t bot_id);
  // {content} -> {id, channel_id, created_at, bot_id, content}
  RestReply post_message(std::int64_t bot_id, std::int64_t channel_id, const nlohmann::json& body);
  // {commands} -> {ok: true, count}
  RestReply set_commands(std::int64_t bot_id, const nlohmann::json& body);
  // {content} -> {ok: true, message}: posted in the channel the command was run in.
  RestReply callback(std::int64_t bot_id, std::int64_t interaction_id, const nlohmann::json& body);

 private:
  store::Database& db_;
  BotInteractions& interactions_;
  std::shared_ptr<const ChannelFeed> feed_;
  base::Clock clock_;
  base::RateLimiter per_address_;
  base::RateLimiter per_bot_;
};

}  // namespace kavro::chat
