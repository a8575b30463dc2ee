#include "chat/bots/bot_accounts.h"

#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "chat/bots/bot_rows.h"
#include "chat/bots/bot_tokens.h"
#include "chat/bots/event_url.h"
#include "chat/media/media_access.h"
#include "chat/servers/server_access.h"
#include "security/tokens.h"
#include "service/payload.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxBotsPerOwner = 10;
constexpr UserLimit kChangeLimit{30, 60'000};
constexpr const char* kNotFound = "Bot not found.";
constexpr const char* kNameInvalid = "Name must be 2-32 characters.";
constexpr const char* kUsernameInvalid = "Username must be 3-20 chars: a-z, 0-9, _, .";

std::optional<std::string> clean_name(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto name = trim(value.get_ref<const std::string&>());
  const auto units = utf16_units(name);
  if (units < 2 || units > 32 || has_control_characters(name, Lines::one)) return std::nullopt;
  return std::string(name);
}

// Trimmed and lower-cased: "^[a-z0-9_.]{3,20}$".
std::optional<std::string> clean_username(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string username(trim(value.get_ref<const std::string&>()));
  if (username.size() < 3 || username.size() > 20) return std::nullopt;
  for (char& c : username) {
    c = base::ascii_lower(c);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return std::nullopt;
  }
  return username;
}

bool username_taken(store::Reader& r, const std::string& username, std::int64_t except_bot) {
  return r.query_one("SELECT 1 FROM bots WHERE username = ? AND id != ?", {username, except_bot}).has_value();
}

RestReply bot_answer(store::Reader& r, std::int64_t bot_id, int status = 200) {
  return RestReply{status, {{"bot", *owned_bot_json(r, bot_id)}}};
}

// "server:bot:updated" of the bot to the members of every server it is in.
std::vector<Push> updated_pushes(store::Reader& r, std::int64_t bot_id) {
  std::vector<Push> pushes;
  for (const auto& server : bot_servers_json(r, bot_id)) {
    const auto server_id = server.at("id").get<std::int64_t>();
    pushes.push_back({server_member_ids(r, server_id),
                      "server:bot:updated",
                      {{"serverId", server_id}, {"bot", *server_bot_json(r, server_id, bot_id)}}});
  }
  return pushes;
}

}  // namespace

bool owns_bot(store::Reader& r, std::int64_t caller, std::int64_t bot_id) {
  return r.query_one("SELECT 1 FROM bots WHERE id = ? AND owner_id = ?", {bot_id, caller}).has_value();
}

BotAccounts::BotAccounts(store::Database& db, security::SecretBox box, EndGateway end_gateway, bool allow_loopback_urls,
                         base::Clock clock)
    : db_(db),
      box_(std::move(box)),
      end_gateway_(std::move(end_gateway)),
      allow_loopback_urls_(allow_loopback_urls),
      clock_(clock),
      change_limit_(kChangeLimit, "You're changing bots too fast.", std::move(clock)) {}

std::optional<RestReply> BotAccounts::refused_change(std::int64_t caller) {
  if (auto refused = change_limit_.attempt(caller)) {
    return rest_rate_limited(refused->error, refused->retry_after_ms.value_or(0));
  }
  return std::nullopt;
}

RestReply BotAccounts::list_mine(std::int64_t caller) {
  return db_.read([&](store::Reader& r) {
    json bots = json::array();
    for (const auto& row : r.query("SELECT id FROM bots WHERE owner_id = ? ORDER BY id DESC", {caller})) {
      bots.push_back(*owned_bot_json(r, row.int64(0)));
    }
    return RestReply{200, {{"bots", std::move(bots)}}};
  });
}

RestReply BotAccounts::create(std::int64_t caller, const json& body) {
  if (!body.is_object()) return rest_refusal(400, "Invalid request.");
  const auto name = clean_name(body.value("name", json()));
  if (!name) return rest_refusal(400, kNameInvalid);
  const auto username = clean_username(body.value("username", json()));
  if (!username) return rest_refusal(400, kUsernameInvalid);
  if (auto refused = refused_change(caller)) return *refused;
  const auto token = issue_bot_token();
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) {
    const auto owned = tx.query_one("SELECT COUNT(*) FROM bots WHERE owner_id = ?", {caller})->int64(0);
    if (owned >= kMaxBotsPerOwner) return rest_refusal(400, "You can have at most 10 bots.");
    if (username_taken(tx, *username, 0)) return rest_refusal(409, "That username is taken.");
    const auto id = tx.exec(
                          "INSERT INTO bots (owner_id, name, username, token_hash, token_prefix, created_at)"
                          " VALUES (?, ?, ?, ?, ?, ?)",
                          {caller, *name, *username, token.hash, token.prefix, now})
                        .last_insert_id;
    auto reply = bot_answer(tx, id, 201);
    reply.body["bot"]["token"] = token.token;
    return reply;
  });
}

RestReply BotAccounts::update(std::int64_t caller, std::int64_t bot_id, const json& body) {
  if (!body.is_object()) return rest_refusal(400, "Invalid request.");
  std::optional<std::string> name;
  std::optional<std::string> username;
  if (body.contains("name")) {
    name = clean_name(body.at("name"));
    if (!name) return rest_refusal(400, kNameInvalid);
  }
  if (body.contains("username")) {
    username = clean_username(body.at("username"));
    if (!username) return rest_refusal(400, kUsernameInvalid);
  }
  const bool remove_avatar = body.value("remove_avatar", json(false)) == json(true);
  const auto media_id = present(body, "avatar_media_id") ? positive_id(body, "avatar_media_id") : std::nullopt;
  if (present(body, "avatar_media_id") && !media_id) return rest_refusal(400, "Choose a picture for the avatar.");
  if (auto refused = refused_change(caller)) return *refused;
  return db_.write([&](store::Transaction& tx) {
    if (!owns_bot(tx, caller, bot_id)) return rest_refusal(404, kNotFound);
    if (username && username_taken(tx, *username, bot_id)) return rest_refusal(409, "That username is taken.");
    if (media_id && !own_image(tx, caller, *media_id)) return rest_refusal(400, "Choose a picture you uploaded.");
    if (name) tx.exec("UPDATE bots SET name = ? WHERE id = ?", {*name, bot_id});
    if (username) tx.exec("UPDATE bots SET username = ? WHERE id = ?", {*username, bot_id});
    if (media_id) tx.exec("UPDATE bots SET avatar_url = ? WHERE id = ?", {media_path(*media_id), bot_id});
    if (remove_avatar && !media_id) tx.exec("UPDATE bots SET avatar_url = NULL WHERE id = ?", {bot_id});
    auto reply = bot_answer(tx, bot_id);
    if (name || username || media_id || remove_avatar) reply.pushes = updated_pushes(tx, bot_id);
    return reply;
  });
}

RestReply BotAccounts::regenerate_token(std::int64_t caller, std::int64_t bot_id) {
  if (auto refused = refused_change(caller)) return *refused;
  const auto token = issue_bot_token();
  auto reply = db_.write([&](store::Transaction& tx) {
    if (!owns_bot(tx, caller, bot_id)) return rest_refusal(404, kNotFound);
    tx.exec("UPDATE bots SET token_hash = ?, token_prefix = ? WHERE id = ?", {token.hash, token.prefix, bot_id});
    auto answer = bot_answer(tx, bot_id);
    answer.body["bot"]["token"] = token.token;
    return answer;
  });
  if (reply.ok()) end_gateway_(bot_id);
  return reply;
}

RestReply BotAccounts::remove(std::int64_t caller, std::int64_t bot_id) {
  auto reply = db_.write([&](store::Transaction& tx) {
    if (!owns_bot(tx, caller, bot_id)) return rest_refusal(404, kNotFound);
    RestReply removed{200, {{"ok", true}}};
    for (const auto& server : bot_servers_json(tx, bot_id)) {
      const auto server_id = server.at("id").get<std::int64_t>();
      removed.pushes.push_back(
          {server_member_ids(tx, server_id), "server:bot:removed", {{"serverId", server_id}, {"botId", bot_id}}});
    }
    tx.exec("DELETE FROM bots WHERE id = ?", {bot_id});
    return removed;
  });
  if (reply.ok()) end_gateway_(bot_id);
  return reply;
}

RestReply BotAccounts::event_config(std::int64_t caller, std::int64_t bot_id, const json& body) {
  if (!body.is_object()) return rest_refusal(400, "Invalid request.");
  const bool regenerate = body.value("regenerate_secret", json(false)) == json(true);
  std::optional<std::string> url;
  std::optional<bool> enabled;
  if (!regenerate) {
    const auto given = body.value("event_url", json());
    if (given.is_string()) {
      const auto trimmed = trim(given.get_ref<const std::string&>());
      if (!trimmed.empty()) url = std::string(trimmed);
    } else if (!given.is_null()) {
      return rest_refusal(400, "The event URL must be a text.");
    }
    if (url) {
      if (auto problem = event_url_problem(*url, allow_loopback_urls_)) return rest_refusal(400, *problem);
    }
    const auto flag = body.value("events_enabled", json());
    if (!flag.is_boolean()) return rest_refusal(400, "Say whether events are on.");
    enabled = flag.get<bool>();
  }
  if (auto refused = refused_change(caller)) return *refused;
  return db_.write([&](store::Transaction& tx) {
    if (!owns_bot(tx, caller, bot_id)) return rest_refusal(404, kNotFound);
    const auto stored = tx.query_one("SELECT event_secret IS NOT NULL FROM bots WHERE id = ?", {bot_id});
    std::optional<std::string> secret;
    if (regenerate || (*enabled && stored->int64(0) == 0)) secret = security::random_token();
    if (!regenerate) {
      tx.exec("UPDATE bots SET event_url = ?, events_enabled = ? WHERE id = ?", {url, *enabled ? 1 : 0, bot_id});
    }
    if (secret) tx.exec("UPDATE bots SET event_secret = ? WHERE id = ?", {store::Blob(box_.seal(*secret)), bot_id});
    const auto bot = *owned_bot_json(tx, bot_id);
    json answer{{"event_url", bot.at("event_url")}, {"events_enabled", bot.at("events_enabled")}};
    if (secret) answer["event_secret"] = *secret;
    return RestReply{200, std::move(answer)};
  });
}

}  // namespace kavro::chat
