#include "chat/servers/server_access.h"

namespace kavro::chat {
namespace {

struct ServerMasks {
  std::int64_t owner_id = 0;
  std::int64_t everyone = 0;
};

std::optional<ServerMasks> server_masks(store::Reader& reader, std::int64_t server_id) {
  const auto row = reader.query_one(
      "SELECT s.owner_id, (SELECT permissions FROM server_roles WHERE server_id = s.id AND is_everyone = 1) "
      "FROM servers s WHERE s.id = ?",
      {server_id});
  if (!row) return std::nullopt;
  return ServerMasks{row->int64(0), row->optional_int64(1).value_or(0)};
}

// One member's mask from the union of their roles' masks.
std::int64_t effective(const ServerMasks& server, std::int64_t user_id, std::int64_t role_bits) {
  if (user_id == server.owner_id) return permission::all;
  const auto bits = server.everyone | role_bits;
  return (bits & permission::administrator) != 0 ? permission::all : bits;
}

}  // namespace

bool is_member(store::Reader& reader, std::int64_t server_id, std::int64_t user_id) {
  return reader.query_one("SELECT 1 FROM server_members WHERE server_id = ? AND user_id = ?", {server_id, user_id})
      .has_value();
}

std::int64_t permission_bits(store::Reader& reader, std::int64_t server_id, std::int64_t user_id) {
  if (!is_member(reader, server_id, user_id)) return 0;
  const auto server = server_masks(reader, server_id);
  if (!server) return 0;
  std::int64_t role_bits = 0;
  for (const auto& row :
       reader.query("SELECT r.permissions FROM server_member_roles mr JOIN server_roles r ON r.id = mr.role_id "
                    "WHERE mr.server_id = ? AND mr.user_id = ? AND r.server_id = mr.server_id",
                    {server_id, user_id})) {
    role_bits |= row.int64(0);
  }
  return effective(*server, user_id, role_bits);
}

std::int64_t everyone_bits(store::Reader& reader, std::int64_t server_id) {
  const auto server = server_masks(reader, server_id);
  return server ? server->everyone : 0;
}

bool has_server_permission(store::Reader& reader, std::int64_t server_id, std::int64_t user_id, std::int64_t wanted) {
  return is_member(reader, server_id, user_id) && grants(permission_bits(reader, server_id, user_id), wanted);
}

std::optional<std::int64_t> channel_server(store::Reader& reader, std::int64_t channel_id) {
  const auto row = reader.query_one("SELECT server_id FROM channels WHERE id = ?", {channel_id});
  if (!row) return std::nullopt;
  return row->int64(0);
}

bool can_view_channel(store::Reader& reader, std::int64_t user_id, std::int64_t channel_id) {
  const auto server_id = channel_server(reader, channel_id);
  return server_id && has_server_permission(reader, *server_id, user_id, permission::view_channel);
}

std::vector<std::int64_t> server_member_ids(store::Reader& reader, std::int64_t server_id) {
  std::vector<std::int64_t> ids;
  for (const auto& row :
       reader.query("SELECT user_id FROM server_members WHERE server_id = ? ORDER BY user_id", {server_id})) {
    ids.push_back(row.int64(0));
  }
  return ids;
}

std::vector<std::int64_t> server_peers(store::Reader& reader, std::int64_t user_id) {
  std::vector<std::int64_t> ids;
  for (const auto& row : reader.query(
           "SELECT DISTINCT o.user_id FROM server_members m JOIN server_members o ON o.server_id = m.server_id "
           "WHERE m.user_id = ? AND o.user_id != ? ORDER BY o.user_id",
           {user_id, user_id})) {
    ids.push_back(row.int64(0));
  }
  return ids;
}

std::vector<std::int64_t> channel_viewers(store::Reader& reader, std::int64_t channel_id) {
  std::vector<std::int64_t> viewers;
  const auto server_id = channel_server(reader, channel_id);
  if (!server_id) return viewers;
  const auto server = server_masks(reader, *server_id);
  if (!server) return viewers;
  // One row per member and role (NULL for a member without roles), grouped by member.
  const auto rows = reader.query(
      "SELECT m.user_id, r.permissions FROM server_members m "
      "LEFT JOIN server_member_roles mr ON mr.server_id = m.server_id AND mr.user_id = m.user_id "
      "LEFT JOIN server_roles r ON r.id = mr.role_id AND r.server_id = m.server_id "
      "WHERE m.server_id = ? ORDER BY m.user_id",
      {*server_id});
  for (std::size_t i = 0; i < rows.size();) {
    const auto user_id = rows[i].int64(0);
    std::int64_t role_bits = 0;
    for (; i < rows.size() && rows[i].int64(0) == user_id; ++i) role_bits |= rows[i].optional_int64(1).value_or(0);
    if (grants(effective(*server, user_id, role_bits), permission::view_channel)) viewers.push_back(user_id);
  }
  return viewers;
}

}  // namespace kavro::chat
