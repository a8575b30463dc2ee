#include "chat/conversations/group_membership.h"

namespace kavro::chat {

std::optional<GroupRecord> group_of_member(store::Reader& r, std::int64_t group_id, std::int64_t user) {
  const auto row = r.query_one(
      "SELECT g.id, g.name, g.icon_url, g.creator_id, g.created_at FROM chat_groups g"
      " JOIN group_members m ON m.group_id = g.id AND m.user_id = ? WHERE g.id = ?",
      {user, group_id});
  if (!row) return std::nullopt;
  return GroupRecord{row->int64(0), row->text(1), row->optional_text(2), row->int64(3), row->int64(4)};
}

std::vector<std::int64_t> group_member_ids(store::Reader& r, std::int64_t group_id) {
  std::vector<std::int64_t> ids;
  for (const auto& row : r.query("SELECT m.user_id FROM group_members m JOIN chat_groups g ON g.id = m.group_id"
                                 " WHERE m.group_id = ?"
                                 " ORDER BY m.user_id <> g.creator_id, m.joined_at, m.user_id",
                                 {group_id})) {
    ids.push_back(row.int64(0));
  }
  return ids;
}

std::vector<std::int64_t> group_peers(store::Reader& r, std::int64_t user) {
  std::vector<std::int64_t> ids;
  for (const auto& row : r.query("SELECT DISTINCT o.user_id FROM group_members m"
                                 " JOIN group_members o ON o.group_id = m.group_id"
                                 " WHERE m.user_id = ? AND o.user_id != ? ORDER BY o.user_id",
                                 {user, user})) {
    ids.push_back(row.int64(0));
  }
  return ids;
}

}  // namespace kavro::chat
