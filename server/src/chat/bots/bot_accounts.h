#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "security/secret_box.h"
#include "service/rate_limit.h"
#include "service/rest_reply.h"
#include "store/database.h"

namespace kavro::chat {

// The bots a user owns: at most 10, each with a display name (2 to 32 characters) and a handle
// (3 to 20 of a-z, 0-9, "_" and ".", unique among bots). The caller is the signed-in user of the
// request; a bot of someone else reads as missing. A token is issued at creation and on request,
// answered that once and stored only as its hash; a new one ends the old one and every gateway
// socket opened with it. The event signing secret is issued when events are first turned on and
// on request, answered that once and stored sealed. Changes are limited per user.
class BotAccounts {
 public:
  // Disconnects the bot's gateway sockets.
  using EndGateway = std::function<void(std::int64_t bot_id)>;

  BotAccounts(store::Database& db, security::SecretBox box, EndGateway end_gateway, bool allow_loopback_urls,
              base::Clock clock = base::system_clock_ms);

  // -> {bots}
  RestReply list_mine(std::int64_t caller);
  // {name, username} -> 201 {bot} with its token
  RestReply create(std::int64_t caller, const nlohmann::json& body);
  // {name?, username?, avatar_media_id? | remove_avatar: true} -> {bot}; its servers hear of it
  RestReply update(std::int64_t caller, std::int64_t bot_id, const nlohmann::json& body);
  // -> {bot} with its new token
  RestReply regenerate_token(std::int64_t caller, std::int64_t bot_id);
  // The bot leaves its servers (each hears of it) and is gone.
  RestReply remove(std::int64_t caller, std::int64_t bot_id);
  // {event_url: text or null, events_enabled} or {regenerate_secret: true}
  //   -> {event_url, events_enabled, event_secret?}
  RestReply event_config(std::int64_t caller, std::int64_t bot_id, const nlohmann::json& body);

 private:
  std::optional<RestReply> refused_change(std::int64_t caller);

  store::Database& db_;
  security::SecretBox box_;
  EndGateway end_gateway_;
  bool allow_loopback_urls_;
  base::Clock clock_;
  UserLimiter change_limit_;
};

// Whether `caller` owns bot `bot_id`.
bool owns_bot(store::Reader& reader, std::int64_t caller, std::int64_t bot_id);

}  // namespace kavro::chat
