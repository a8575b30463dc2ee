#include "chat/bots/bot_installs.h"

#include <utility>

#include "chat/bots/bot_accounts.h"
#include "chat/bots/bot_commands.h"
#include "chat/bots/bot_rights.h"
#include "chat/bots/bot_rows.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxBotsPerServer = 50;
constexpr UserLimit kChangeLimit{30, 60'000};
constexpr const char* kBotNotFound = "Bot not found.";
constexpr const char* kServerNotFound = "Server not found.";

std::optional<std::int64_t> server_of(const json& body) {
  return body.is_object() ? positive_id(body, "serverId") : std::nullopt;
}

}  // namespace

BotInstalls::BotInstalls(store::Database& db, base::Clock clock)
    : db_(db), clock_(clock), change_limit_(kChangeLimit, "You're changing bots too fast.", std::move(clock)) {}

RestReply BotInstalls::servers(std::int64_t caller, std::int64_t bot_id) {
  return db_.read([&](store::Reader& r) {
    if (!owns_bot(r, caller, bot_id)) return rest_refusal(404, kBotNotFound);
    return RestReply{200, {{"servers", bot_servers_json(r, bot_id)}}};
  });
}

RestReply BotInstalls::add_to_server(std::int64_t caller, std::int64_t bot_id, const json& body) {
  const auto server_id = server_of(body);
  if (!server_id) return rest_refusal(400, "Pick a server.");
  if (auto refused = change_limit_.attempt(caller)) {
    return rest_rate_limited(refused->error, refused->retry_after_ms.value_or(0));
  }
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) {
    if (!owns_bot(tx, caller, bot_id)) return rest_refusal(404, kBotNotFound);
    if (!is_member(tx, *server_id, caller)) return rest_refusal(404, kServerNotFound);
    if (!rights_of(tx, *server_id, Subject::member(caller)).has(permission::manage_server)) {
      return rest_refusal(403, "You need the Manage Server permission there to add a bot.");
    }
    if (bot_in_server(tx, bot_id, *server_id)) return rest_refusal(409, "This bot is already in that server.");
    const auto installed = tx.query_one("SELECT COUNT(*) FROM server_bots WHERE server_id = ?", {*server_id});
    if (installed->int64(0) >= kMaxBotsPerServer)
      return rest_refusal(400, "That server has as many bots as it can hold.");
    tx.exec("INSERT INTO server_bots (server_id, bot_id, added_by, added_at) VALUES (?, ?, ?, ?)",
            {*server_id, bot_id, caller, now});
    return RestReply{200,
                     {{"ok", true}},
                     {{server_member_ids(tx, *server_id),
                       "server:bot:added",
                       {{"serverId", *server_id}, {"bot", *server_bot_json(tx, *server_id, bot_id)}}}}};
  });
}

RestReply BotInstalls::leave_server(std::int64_t caller, std::int64_t bot_id, const json& body) {
  const auto server_id = server_of(body);
  if (!server_id) return rest_refusal(400, "Pick a server.");
  return db_.write([&](store::Transaction& tx) {
    const bool owner = owns_bot(tx, caller, bot_id);
    const bool manager = rights_of(tx, *server_id, Subject::member(caller)).has(permission::manage_server);
    if (!owner && !manager) return rest_refusal(404, kBotNotFound);
    if (!bot_in_server(tx, bot_id, *server_id)) return rest_refusal(404, "This bot is not in that server.");
    tx.exec("DELETE FROM server_bots WHERE server_id = ? AND bot_id = ?", {*server_id, bot_id});
    return RestReply{
        200,
        {{"ok", true}},
        {{server_member_ids(tx, *server_id), "server:bot:removed", {{"serverId", *server_id}, {"botId", bot_id}}}}};
  });
}

RestReply BotInstalls::server_bots(std::int64_t caller, std::int64_t server_id) {
  return db_.read([&](store::Reader& r) {
    if (!is_member(r, server_id, caller)) return rest_refusal(404, kServerNotFound);
    return RestReply{200, {{"bots", server_bots_json(r, server_id)}}};
  });
}

RestReply BotInstalls::server_commands(std::int64_t caller, std::int64_t server_id) {
  return db_.read([&](store::Reader& r) {
    if (!is_member(r, server_id, caller)) return rest_refusal(404, kServerNotFound);
    return RestReply{200, {{"commands", chat::server_commands(r, server_id)}}};
  });
}

}  // namespace kavro::chat
