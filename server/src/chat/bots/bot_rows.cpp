#include "chat/bots/bot_rows.h"

#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

json server_bot_of(const store::Row& row) {
  return {{"id", row.int64(0)},
          {"name", row.text(1)},
          {"username", row.text(2)},
          {"avatar_url", json_or_null(row.optional_text(3))},
          {"added_at", iso_time(row.int64(4))},
          {"added_by", json_or_null(row.optional_int64(5))}};
}

}  // namespace

std::optional<json> owned_bot_json(store::Reader& r, std::int64_t bot_id) {
  const auto row = r.query_one(
      "SELECT id, name, username, avatar_url, token_prefix, event_url, events_enabled FROM bots WHERE id = ?",
      {bot_id});
  if (!row) return std::nullopt;
  return json{{"id", row->int64(0)},
              {"name", row->text(1)},
              {"username", row->text(2)},
              {"avatar_url", json_or_null(row->optional_text(3))},
              {"token_prefix", row->text(4)},
              {"event_url", json_or_null(row->optional_text(5))},
              {"events_enabled", row->int64(6) != 0}};
}

std::optional<json> bot_identity_json(store::Reader& r, std::int64_t bot_id) {
  const auto row = r.query_one("SELECT id, name, username, avatar_url FROM bots WHERE id = ?", {bot_id});
  if (!row) return std::nullopt;
  return json{{"id", row->int64(0)},
              {"name", row->text(1)},
              {"username", row->text(2)},
              {"avatar_url", json_or_null(row->optional_text(3))},
              {"servers", bot_servers_json(r, bot_id)}};
}

json bot_servers_json(store::Reader& r, std::int64_t bot_id) {
  json servers = json::array();
  for (const auto& row :
       r.query("SELECT s.id, s.name FROM server_bots sb JOIN servers s ON s.id = sb.server_id WHERE sb.bot_id = ?"
               " ORDER BY sb.added_at, s.id",
               {bot_id})) {
    servers.push_back({{"id", row.int64(0)}, {"name", row.text(1)}});
  }
  return servers;
}

std::optional<json> server_bot_json(store::Reader& r, std::int64_t server_id, std::int64_t bot_id) {
  const auto row = r.query_one(
      "SELECT b.id, b.name, b.username, b.avatar_url, sb.added_at, sb.added_by FROM server_bots sb"
      " JOIN bots b ON b.id = sb.bot_id WHERE sb.server_id = ? AND sb.bot_id = ?",
      {server_id, bot_id});
  if (!row) return std::nullopt;
  return server_bot_of(*row);
}

json server_bots_json(store::Reader& r, std::int64_t server_id) {
  json bots = json::array();
  for (const auto& row :
       r.query("SELECT b.id, b.name, b.username, b.avatar_url, sb.added_at, sb.added_by FROM server_bots sb"
               " JOIN bots b ON b.id = sb.bot_id WHERE sb.server_id = ? ORDER BY sb.added_at, b.id",
               {server_id})) {
    bots.push_back(server_bot_of(row));
  }
  return bots;
}

}  // namespace kavro::chat
