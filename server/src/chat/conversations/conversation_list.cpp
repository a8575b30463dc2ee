#include "chat/conversations/conversation_list.h"

#include <algorithm>
#include <string>
#include <utility>

#include "chat/conversations/conversation.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// The partners of the caller's direct chats are found by a walk along the index that skips from
// one partner to the next (one seek each, on whichever side of the pair the caller is), and each
// chat's last message by one more seek: the cost follows the number of chats, never the number of
// messages in them.
json direct_rows(store::Reader& r, std::int64_t caller) {
  json rows = json::array();
  for (const auto& row :
       r.query("WITH RECURSIVE"
               "  higher(partner) AS ("
               "    SELECT (SELECT dm_high FROM messages WHERE dm_low = ?1 ORDER BY dm_high LIMIT 1)"
               "    UNION ALL"
               "    SELECT (SELECT dm_high FROM messages WHERE dm_low = ?1 AND dm_high > partner"
               "            ORDER BY dm_high LIMIT 1)"
               "    FROM higher WHERE partner IS NOT NULL),"
               "  lower(partner) AS ("
               "    SELECT (SELECT dm_low FROM messages WHERE dm_high = ?1 ORDER BY dm_low LIMIT 1)"
               "    UNION ALL"
               "    SELECT (SELECT dm_low FROM messages WHERE dm_high = ?1 AND dm_low > partner"
               "            ORDER BY dm_low LIMIT 1)"
               "    FROM lower WHERE partner IS NOT NULL),"
               "  chats(partner, last_id) AS ("
               "    SELECT partner, (SELECT MAX(id) FROM messages WHERE dm_low = ?1 AND dm_high = partner)"
               "    FROM higher WHERE partner IS NOT NULL"
               "    UNION ALL"
               "    SELECT partner, (SELECT MAX(id) FROM messages WHERE dm_low = partner AND dm_high = ?1)"
               "    FROM lower WHERE partner IS NOT NULL)"
               " SELECT c.partner, u.username, u.display_name, u.avatar_url, m.created_at"
               " FROM chats c JOIN messages m ON m.id = c.last_id JOIN users u ON u.id = c.partner"
               " LEFT JOIN hidden_conversations h ON h.user_id = ?1 AND h.other_user_id = c.partner"
               " WHERE h.hidden_up_to IS NULL OR c.last_id > h.hidden_up_to"
               " ORDER BY c.last_id DESC",
               {caller})) {
    rows.push_back({{"type", "dm"},
                    {"id", row.int64(0)},
                    {"other_user_id", row.int64(0)},
                    {"username", row.text(1)},
                    {"display_name", json_or_null(row.optional_text(2))},
                    {"avatar_url", json_or_null(row.optional_text(3))},
                    {"last_message_at", iso_time(row.int64(4))}});
  }
  return rows;
}

json group_rows(store::Reader& r, std::int64_t caller) {
  json rows = json::array();
  for (const auto& row :
       r.query("SELECT g.id, g.name, g.icon_url, g.creator_id, g.created_at,"
               "       (SELECT created_at FROM messages WHERE group_id = g.id ORDER BY id DESC LIMIT 1)"
               " FROM chat_groups g JOIN group_members m ON m.group_id = g.id AND m.user_id = ?",
               {caller})) {
    rows.push_back({{"type", "group"},
                    {"id", row.int64(0)},
                    {"name", row.text(1)},
                    {"icon_url", json_or_null(row.optional_text(2))},
                    {"creator_id", row.int64(3)},
                    {"created_at", iso_time(row.int64(4))},
                    {"last_message_at", optional_time(row.optional_int64(5))}});
  }
  return rows;
}

// When a row last saw activity: its last message, or for a silent group its creation. The times
// are ISO texts of one width, so they order as texts.
std::string activity_of(const json& row) {
  const auto& last = row.at("last_message_at");
  return last.is_string() ? last.get<std::string>() : row.value("created_at", std::string());
}

}  // namespace

Outcome ConversationList::list(std::int64_t caller) {
  auto rows = db_.read([&](store::Reader& r) {
    auto all = direct_rows(r, caller);
    for (auto& row : group_rows(r, caller)) all.push_back(std::move(row));
    return all;
  });
  std::stable_sort(rows.begin(), rows.end(),
                   [](const json& a, const json& b) { return activity_of(a) > activity_of(b); });
  return Reply{{{"conversations", std::move(rows)}}, {}};
}

Outcome ConversationList::hide(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto other = positive_id(payload, "otherUserId");
  if (!other || *other == caller) return fail("Invalid conversation.");
  db_.write([&](store::Transaction& tx) {
    const auto chat = find_conversation(tx, caller, ChatKind::direct, *other);
    if (!chat) return;
    const auto last = tx.query_one("SELECT COALESCE(MAX(id), 0) FROM messages WHERE dm_low = ? AND dm_high = ?",
                                   {chat->low, chat->high});
    tx.exec(
        "INSERT INTO hidden_conversations (user_id, other_user_id, hidden_up_to) VALUES (?, ?, ?)"
        " ON CONFLICT (user_id, other_user_id) DO UPDATE SET hidden_up_to = excluded.hidden_up_to",
        {caller, *other, last->int64(0)});
  });
  return Reply{};
}

}  // namespace kavro::chat
