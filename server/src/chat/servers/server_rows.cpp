#include "chat/servers/server_rows.h"

#include "chat/permissions/server_grants.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"
#include "service/text_rules.h"

namespace kavro::chat {

using nlohmann::json;

Checked<std::string> server_name_field(const json& payload, const char* field, const char* what,
                                       std::size_t max_units) {
  const auto* text = string_field(payload, field);
  const auto name = text ? trim(*text) : std::string_view();
  if (name.empty()) return fail(std::string(what) + " name is required.");
  if (utf16_units(name) > max_units) {
    return fail(std::string(what) + " names can be at most " + std::to_string(max_units) + " characters.");
  }
  if (has_control_characters(name, Lines::one))
    return fail(std::string(what) + " names cannot contain control characters.");
  return std::string(name);
}

std::optional<json> server_json(store::Reader& reader, std::int64_t server_id, std::int64_t user_id) {
  const auto row = reader.query_one(
      "SELECT id, name, owner_id, icon_url, banner_url, vanity_code, is_public, created_at FROM servers WHERE id = ?",
      {server_id});
  if (!row) return std::nullopt;
  return json{{"id", row->int64(0)},
              {"name", row->text(1)},
              {"owner_id", row->int64(2)},
              {"icon_url", json_or_null(row->optional_text(3))},
              {"banner_url", json_or_null(row->optional_text(4))},
              {"vanity_code", json_or_null(row->optional_text(5))},
              {"is_public", row->int64(6) != 0},
              {"created_at", iso_time(row->int64(7))},
              {"permission_bits", permission_bits_text(rights_of(reader, server_id, Subject::member(user_id)))}};
}

json channel_json(const store::Row& row) {
  const auto category = row.optional_int64(2);
  return json{{"id", row.int64(0)},
              {"server_id", row.int64(1)},
              {"category_id", json_or_null(category)},
              {"type", row.text(3)},
              {"name", row.text(4)},
              {"topic", json_or_null(row.optional_text(5))},
              {"slowmode_seconds", row.int64(6)},
              {"nsfw", row.int64(7) != 0},
              {"user_limit", row.int64(8)},
              {"position", row.int64(9)}};
}

json category_json(const store::Row& row) {
  return json{{"id", row.int64(0)}, {"server_id", row.int64(1)}, {"name", row.text(2)}, {"position", row.int64(3)}};
}

bool shown_online(const std::string& status, std::int64_t user_id, const OnlineCheck& online) {
  return status != "invisible" && online(user_id);
}

json member_json(const store::Row& row, const char* role, json roles, bool online) {
  return json{{"id", row.int64(0)},
              {"username", row.text(1)},
              {"display_name", json_or_null(row.optional_text(2))},
              {"avatar_url", json_or_null(row.optional_text(3))},
              {"custom_status", online ? json_or_null(row.optional_text(4)) : json(nullptr)},
              {"status", online ? row.text(5) : std::string("offline")},
              {"role", role},
              {"roles", std::move(roles)},
              {"online", online},
              {"activity", nullptr}};
}

Admission admit_member(store::Transaction& tx, std::int64_t server_id, std::int64_t user_id, std::int64_t now,
                       const OnlineCheck& online) {
  if (tx.query_one("SELECT 1 FROM server_bans WHERE server_id = ? AND user_id = ?", {server_id, user_id})) {
    return {fail("You are banned from this server."), false};
  }
  const bool joined =
      tx.exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
              {server_id, user_id, now})
          .changes > 0;
  auto server = server_json(tx, server_id, user_id);
  if (!server) return {fail("Server not found."), false};
  Reply reply{{{"server", std::move(*server)}}, {}};
  if (joined) {
    const auto user = tx.query_one(
        "SELECT id, username, display_name, avatar_url, custom_status, status FROM users WHERE id = ?", {user_id});
    if (!user) return {fail("Account not found."), false};
    auto pushed = member_json(*user, "member", json::array(), shown_online(user->text(5), user_id, online));
    reply.pushes.push_back(Push{server_member_ids(tx, server_id),
                                "server:member-joined",
                                {{"serverId", server_id}, {"user", std::move(pushed)}}});
  }
  return {std::move(reply), joined};
}

}  // namespace kavro::chat
