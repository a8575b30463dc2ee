#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "chat/common/channel_feed.h"
#include "net/router.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "service/rest_reply.h"
#include "store/database.h"

namespace kavro::chat {

// Channel webhooks: a name, an avatar and a text channel to post in, through a secret address
// "/api/webhooks/<id>/<token>". Who may manage webhooks in a server (owner, administrator or the
// manage-webhooks right) lists, creates, changes, regenerates, tests and deletes them; a server
// the caller may not manage webhooks in reads as missing. The token is issued at creation and on
// regeneration, answered that once and stored only as its hash, so lists carry none; a new token
// ends the old address at once. Changes are pushed to the server's webhook managers.
//
// Whoever holds the address posts {content, username?, avatar_url?}: 1 to 4,000 characters as
// plain text, shown under the webhook's name and avatar, or under the name given (at most 80
// characters), with the webhook's badge. An avatar_url is kept only when it names
// "/api/media/<id>" of a picture its owner uploaded that the service already shows to others;
// any other address is dropped, since every member's client would load it. Posts are limited
// per webhook and per address.
class Webhooks {
 public:
  static constexpr int kPostsPerWebhook = 30;
  static constexpr int kPostsPerAddress = 120;

  Webhooks(store::Database& db, std::shared_ptr<const ChannelFeed> feed, base::Clock clock = base::system_clock_ms);

  // {serverId} -> {webhooks}
  Outcome list(std::int64_t caller, const nlohmann::json& payload);
  // {channelId, name, avatarUrl?} -> {webhook} with its token
  Outcome create(std::int64_t caller, const nlohmann::json& payload);
  // {webhookId, name?, channelId?, avatarUrl?} (a null avatarUrl removes the avatar) -> {webhook}
  Outcome update(std::int64_t caller, const nlohmann::json& payload);
  // {webhookId}
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);
  // {webhookId} -> {webhook} with its new token
  Outcome regenerate(std::int64_t caller, const nlohmann::json& payload);
  // {webhookId, content} -> {message}: the test message of a manager.
  Outcome execute(std::int64_t caller, const nlohmann::json& payload);

  // The secret address: POST /api/webhooks/<id>/<token>. Refusals are {error: code}:
  // unknown_webhook, rate_limited, content_required, content_too_long, invalid_content,
  // invalid_username, invalid_avatar_url.
  RestReply post(std::int64_t webhook_id, std::string_view token, const nlohmann::json& body,
                 std::string_view remote_address);

 private:
  struct Overrides;
  // Posts checked `content` as the webhook; the message, published on the feed. Nothing for a
  // webhook that is gone.
  std::optional<Reply> post_as(std::int64_t webhook_id, const std::string& content, const Overrides& overrides);

  store::Database& db_;
  std::shared_ptr<const ChannelFeed> feed_;
  base::Clock clock_;
  UserLimiter change_limit_;
  UserLimiter test_limit_;
  base::RateLimiter per_webhook_;
  base::RateLimiter per_address_;
};

// Answers the webhook requests on the chat namespace and the secret address on the router.
void bind_webhooks(store::Database& db, realtime::Namespace& chat, net::Router& router,
                   std::shared_ptr<const ChannelFeed> feed);

}  // namespace kavro::chat
