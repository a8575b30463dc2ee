#include "chat/servers/server_access.h"

namespace kavro::chat {

bool is_member(store::Reader& reader, std::int64_t server_id, std::int64_t user_id) {
  return reader.query_one("SELECT 1 FROM server_members WHERE server_id = ? AND user_id = ?", {server_id, user_id})
      .has_value();
}

std::optional<std::int64_t> channel_server(store::Reader& reader, std::int64_t channel_id) {
  const auto row = reader.query_one("SELECT server_id FROM channels WHERE id = ?", {channel_id});
  if (!row) return std::nullopt;
  return row->int64(0);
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

}  // namespace kavro::chat
