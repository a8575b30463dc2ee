#include "chat/bots/bot_interactions.h"

#include <string>
#include <utility>

#include "chat/bots/bot_commands.h"
#include "chat/bots/bot_rights.h"
#include "chat/conversations/conversation.h"
#include "chat/messages/integration_posts.h"
#include "service/payload.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr UserLimit kInvokeLimit{20, 10'000};
constexpr std::size_t kMaxCommandName = 32;

struct Invocation {
  std::int64_t server_id = 0;
  std::int64_t channel_id = 0;
  std::int64_t bot_id = 0;
  std::string command;
  json options;
};

Checked<Invocation> invocation_of(const json& body) {
  if (!body.is_object()) return fail("Invalid request.");
  const auto server_id = positive_id(body, "serverId");
  const auto channel_id = positive_id(body, "channelId");
  const auto bot_id = positive_id(body, "botId");
  const auto* command = string_field(body, "command");
  if (!server_id || !channel_id || !bot_id || !command || command->empty() || command->size() > kMaxCommandName) {
    return fail("Invalid command.");
  }
  json options = json::object();
  if (present(body, "options")) {
    const auto& given = body.at("options");
    if (!given.is_object()) return fail("Invalid command options.");
    if (given.contains("text")) {
      const auto* text = string_field(given, "text");
      if (!text || utf16_units(*text) > kIntegrationTextMax || has_control_characters(*text, Lines::many)) {
        return fail("Invalid command options.");
      }
      const auto trimmed = trim(*text);
      if (!trimmed.empty()) options["text"] = std::string(trimmed);
    }
  }
  return Invocation{*server_id, *channel_id, *bot_id, *command, std::move(options)};
}

}  // namespace

BotInteractions::BotInteractions(store::Database& db, BotEvents& events, base::Clock clock)
    : db_(db),
      events_(events),
      clock_(clock),
      invoke_limit_(kInvokeLimit, "You're running commands too fast.", std::move(clock)) {}

RestReply BotInteractions::invoke(std::int64_t caller, const json& body) {
  const auto invocation = invocation_of(body);
  if (!invocation) return rest_refusal(400, invocation.failure().error);
  if (auto refused = invoke_limit_.attempt(caller)) {
    return rest_rate_limited(refused->error, refused->retry_after_ms.value_or(0));
  }
  const auto now = clock_();
  struct Issued {
    std::int64_t id = 0;
    json user;
  };
  std::optional<RestReply> refusal;
  const auto issued = db_.write([&](store::Transaction& tx) -> std::optional<Issued> {
    const auto refuse = [&](int status, const char* text) {
      refusal = rest_refusal(status, text);
      return std::nullopt;
    };
    const auto channel = find_conversation(tx, caller, ChatKind::channel, invocation->channel_id);
    if (!channel || channel->server_id != invocation->server_id) return refuse(404, "Channel not found.");
    if (!holds(channel->rights, permission::send_messages)) {
      return refuse(403, "You do not have permission to send messages in this channel.");
    }
    if (!bot_in_server(tx, invocation->bot_id, invocation->server_id) ||
        !has_command(tx, invocation->bot_id, invocation->command)) {
      return refuse(404, "This command is not available here.");
    }
    if (!bot_may(tx, invocation->bot_id, invocation->channel_id,
                 permission::view_channel | permission::send_messages)) {
      return refuse(403, "This bot can't answer in this channel.");
    }
    if (!events_.listening(tx, invocation->bot_id))
      return refuse(409, "This bot isn't listening for commands right now.");
    tx.exec("DELETE FROM bot_interactions WHERE created_at < ?", {now - kReplyWindowMs});
    const auto id = tx.exec(
                          "INSERT INTO bot_interactions (bot_id, channel_id, user_id, command, created_at)"
                          " VALUES (?, ?, ?, ?, ?)",
                          {invocation->bot_id, invocation->channel_id, caller, invocation->command, now})
                        .last_insert_id;
    const auto user = tx.query_one("SELECT id, username, display_name, avatar_url FROM users WHERE id = ?", {caller});
    return Issued{id,
                  {{"id", caller},
                   {"username", user->text(1)},
                   {"display_name", json_or_null(user->optional_text(2))},
                   {"avatar_url", json_or_null(user->optional_text(3))}}};
  });
  if (!issued) return *refusal;
  events_.send(invocation->bot_id, events_.event("command.invoke", invocation->server_id, invocation->channel_id,
                                                 {{"interactionId", issued->id},
                                                  {"command", invocation->command},
                                                  {"options", invocation->options},
                                                  {"user", issued->user}}));
  return RestReply{200, {{"ok", true}}};
}

std::optional<BotInteractions::Target> BotInteractions::open_interaction(store::Reader& r, std::int64_t bot_id,
                                                                         std::int64_t interaction_id) {
  const auto row = r.query_one(
      "SELECT c.server_id, c.id FROM bot_interactions i JOIN channels c ON c.id = i.channel_id"
      " WHERE i.id = ? AND i.bot_id = ? AND i.answered_at IS NULL AND i.created_at >= ?",
      {interaction_id, bot_id, clock_() - kReplyWindowMs});
  if (!row) return std::nullopt;
  return Target{row->int64(0), row->int64(1)};
}

void BotInteractions::close_interaction(store::Transaction& tx, std::int64_t interaction_id) {
  tx.exec("UPDATE bot_interactions SET answered_at = ? WHERE id = ?", {clock_(), interaction_id});
}

}  // namespace kavro::chat
