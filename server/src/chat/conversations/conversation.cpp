#include "chat/conversations/conversation.h"

#include <algorithm>

#include "chat/conversations/group_membership.h"
#include "chat/permissions/server_grants.h"

namespace kavro::chat {
namespace {

std::optional<Conversation> direct_chat(store::Reader& r, std::int64_t caller, std::int64_t other) {
  if (other == caller || !r.query_one("SELECT 1 FROM users WHERE id = ?", {other})) return std::nullopt;
  return Conversation{
      .kind = ChatKind::direct, .id = other, .low = std::min(caller, other), .high = std::max(caller, other)};
}

std::optional<Conversation> group_chat(store::Reader& r, std::int64_t caller, std::int64_t group_id) {
  if (!group_of_member(r, group_id, caller)) return std::nullopt;
  return Conversation{.kind = ChatKind::group, .id = group_id};
}

// Voice channels have no messages.
std::optional<Conversation> text_channel(store::Reader& r, std::int64_t caller, std::int64_t channel_id) {
  const auto row =
      r.query_one("SELECT server_id, slowmode_seconds FROM channels WHERE id = ? AND type = 'text'", {channel_id});
  if (!row) return std::nullopt;
  const auto rights = rights_of(r, row->int64(0), Subject::member(caller), channel_id);
  if (!rights.has(permission::view_channel)) return std::nullopt;
  return Conversation{.kind = ChatKind::channel,
                      .id = channel_id,
                      .server_id = row->int64(0),
                      .rights = rights.mask,
                      .slowmode_seconds = row->int64(1)};
}

}  // namespace

std::optional<Conversation> find_conversation(store::Reader& r, std::int64_t caller, ChatKind kind, std::int64_t id) {
  switch (kind) {
    case ChatKind::direct:
      return direct_chat(r, caller, id);
    case ChatKind::group:
      return group_chat(r, caller, id);
    case ChatKind::channel:
      return text_channel(r, caller, id);
  }
  return std::nullopt;
}

std::vector<std::int64_t> audience(store::Reader& r, const Conversation& conversation) {
  switch (conversation.kind) {
    case ChatKind::direct:
      return {conversation.low, conversation.high};
    case ChatKind::group:
      return group_member_ids(r, conversation.id);
    case ChatKind::channel:
      return channel_viewers(r, conversation.id);
  }
  return {};
}

std::optional<ScopedMessage> find_message(store::Reader& r, std::int64_t caller, std::int64_t message_id) {
  const auto row =
      r.query_one("SELECT sender_id, dm_low, dm_high, group_id, channel_id FROM messages WHERE id = ?", {message_id});
  if (!row) return std::nullopt;
  std::optional<Conversation> conversation;
  if (const auto group = row->optional_int64(3)) {
    conversation = group_chat(r, caller, *group);
  } else if (const auto channel = row->optional_int64(4)) {
    conversation = text_channel(r, caller, *channel);
  } else if (row->int64(1) == caller || row->int64(2) == caller) {
    conversation = direct_chat(r, caller, row->int64(1) == caller ? row->int64(2) : row->int64(1));
  }
  if (!conversation) return std::nullopt;
  return ScopedMessage{message_id, row->int64(0), *conversation};
}

bool can_read_message(store::Reader& r, std::int64_t user_id, std::int64_t message_id) {
  return find_message(r, user_id, message_id).has_value();
}

}  // namespace kavro::chat
