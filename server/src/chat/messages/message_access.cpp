#include "chat/messages/message_access.h"

#include "chat/servers/server_access.h"

namespace kavro::chat {
namespace {

// One chat kind's rule: true when the message is of that kind and the user may read it. A
// message belongs to exactly one kind, so the rules never overlap.
using ReadRule = bool (*)(store::Reader& reader, std::int64_t user_id, std::int64_t message_id);

bool direct_message_readable(store::Reader& r, std::int64_t user_id, std::int64_t message_id) {
  return r
      .query_one("SELECT 1 FROM messages WHERE id = ? AND (dm_low = ? OR dm_high = ?)", {message_id, user_id, user_id})
      .has_value();
}

bool group_message_readable(store::Reader& r, std::int64_t user_id, std::int64_t message_id) {
  return r
      .query_one(
          "SELECT 1 FROM messages m JOIN group_members g ON g.group_id = m.group_id AND g.user_id = ?"
          " WHERE m.id = ?",
          {user_id, message_id})
      .has_value();
}

bool channel_message_readable(store::Reader& r, std::int64_t user_id, std::int64_t message_id) {
  const auto row = r.query_one("SELECT channel_id FROM messages WHERE id = ? AND channel_id IS NOT NULL", {message_id});
  return row && can_view_channel(r, user_id, row->int64(0));
}

// Each chat kind adds its rule here.
constexpr ReadRule kReadRules[] = {
    direct_message_readable,
    group_message_readable,
    channel_message_readable,
};

}  // namespace

bool can_read_message(store::Reader& r, std::int64_t user_id, std::int64_t message_id) {
  for (const auto rule : kReadRules) {
    if (rule(r, user_id, message_id)) return true;
  }
  return false;
}

}  // namespace kavro::chat
