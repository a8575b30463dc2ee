#include "chat/bots/bot_api.h"

#include <string>
#include <utility>

#include "chat/bots/bot_commands.h"
#include "chat/bots/bot_rights.h"
#include "chat/bots/bot_rows.h"
#include "chat/bots/bot_tokens.h"
#include "chat/messages/integration_posts.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

RestReply rate_limited(std::int64_t wait_ms) { return rest_rate_limited("rate_limited", wait_ms); }

// The trimmed content of a post, or its refusal.
std::variant<std::string, RestReply> content_of(const json& body) {
  const auto* content = body.is_object() ? string_field(body, "content") : nullptr;
  const auto text = content ? trim(*content) : std::string_view();
  if (const auto problem = post_text_problem(text)) {
    switch (*problem) {
      case PostTextProblem::empty:
        return rest_refusal(400, "content_required");
      case PostTextProblem::too_long:
        return rest_refusal(400, "content_too_long");
      case PostTextProblem::control_characters:
        return rest_refusal(400, "invalid_content");
    }
  }
  return std::string(text);
}

json posted_json(const json& message) {
  return {{"id", message.at("id")},
          {"channel_id", message.at("channel_id")},
          {"created_at", message.at("created_at")},
          {"bot_id", message.at("bot_id")},
          {"content", message.at("content")}};
}

IntegrationAuthor author_of(store::Reader& r, std::int64_t bot_id) {
  const auto row = r.query_one("SELECT name, avatar_url FROM bots WHERE id = ?", {bot_id});
  return {.bot_id = bot_id, .name = row->text(0), .avatar_url = row->optional_text(1)};
}

// Why the bot may not post in text channel `channel_id` of `server_id`; nothing when it may.
std::optional<RestReply> post_refusal(store::Reader& r, std::int64_t bot_id, std::int64_t server_id,
                                      std::int64_t channel_id) {
  if (!bot_in_server(r, bot_id, server_id)) return rest_refusal(403, "bot_not_in_server");
  if (!bot_may(r, bot_id, channel_id, permission::view_channel | permission::send_messages)) {
    return rest_refusal(403, "permission_denied");
  }
  return std::nullopt;
}

}  // namespace

BotApi::BotApi(store::Database& db, BotInteractions& interactions, std::shared_ptr<const ChannelFeed> feed,
               base::Clock clock)
    : db_(db),
      interactions_(interactions),
      feed_(std::move(feed)),
      clock_(clock),
      per_address_(kRequestsPerAddress, 60'000, clock),
      per_bot_(kRequestsPerBot, 60'000, std::move(clock)) {}

std::variant<std::int64_t, RestReply> BotApi::authenticate(const net::HttpRequest& request) {
  if (const auto wait = per_address_.attempt(request.remote_address)) return rate_limited(*wait);
  const auto token = request.credentials("Bot");
  const auto bot = db_.read([&](store::Reader& r) { return bot_by_token(r, token); });
  if (!bot) return rest_refusal(401, "unauthorized");
  if (const auto wait = per_bot_.attempt(std::to_string(*bot))) return rate_limited(*wait);
  return *bot;
}

RestReply BotApi::me(std::int64_t bot_id) {
  return db_.read([&](store::Reader& r) {
    auto identity = bot_identity_json(r, bot_id);
    return identity ? RestReply{200, std::move(*identity)} : rest_refusal(401, "unauthorized");
  });
}

RestReply BotApi::post_message(std::int64_t bot_id, std::int64_t channel_id, const json& body) {
  auto content = content_of(body);
  if (auto* refused = std::get_if<RestReply>(&content)) return std::move(*refused);
  const auto now = clock_();
  std::int64_t server_id = 0;
  auto reply = db_.write([&](store::Transaction& tx) {
    const auto channel = tx.query_one("SELECT server_id FROM channels WHERE id = ? AND type = 'text'", {channel_id});
    if (!channel) return rest_refusal(404, "channel_not_found");
    server_id = channel->int64(0);
    if (auto refused = post_refusal(tx, bot_id, server_id, channel_id)) return *refused;
    auto message = post_integration_message(tx, channel_id, author_of(tx, bot_id), std::get<std::string>(content), now);
    auto push = channel_message_push(tx, server_id, channel_id, message);
    return RestReply{200, std::move(message), {std::move(push)}};
  });
  if (!reply.ok()) return reply;
  feed_->publish({server_id, channel_id, reply.pushes.front().payload.at("message")});
  reply.body = posted_json(reply.body);
  return reply;
}

RestReply BotApi::set_commands(std::int64_t bot_id, const json& body) {
  const auto commands = command_set(body);
  if (!commands) return rest_refusal(400, commands.failure().error);
  db_.write([&](store::Transaction& tx) { replace_commands(tx, bot_id, *commands); });
  return RestReply{200, {{"ok", true}, {"count", commands->size()}}};
}

RestReply BotApi::callback(std::int64_t bot_id, std::int64_t interaction_id, const json& body) {
  auto content = content_of(body);
  if (auto* refused = std::get_if<RestReply>(&content)) return std::move(*refused);
  const auto now = clock_();
  BotInteractions::Target target;
  auto reply = db_.write([&](store::Transaction& tx) {
    const auto open = interactions_.open_interaction(tx, bot_id, interaction_id);
    if (!open) return rest_refusal(404, "interaction_not_found_or_expired");
    target = *open;
    if (auto refused = post_refusal(tx, bot_id, target.server_id, target.channel_id)) return *refused;
    interactions_.close_interaction(tx, interaction_id);
    auto message =
        post_integration_message(tx, target.channel_id, author_of(tx, bot_id), std::get<std::string>(content), now);
    auto push = channel_message_push(tx, target.server_id, target.channel_id, message);
    return RestReply{200, std::move(message), {std::move(push)}};
  });
  if (!reply.ok()) return reply;
  feed_->publish({target.server_id, target.channel_id, reply.pushes.front().payload.at("message")});
  reply.body = {{"ok", true}, {"message", posted_json(reply.body)}};
  return reply;
}

}  // namespace kavro::chat
