#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chat/permissions/permission_bits.h"
#include "store/database.h"

namespace kavro::chat {

// The three places messages live. They share one table (`messages`), each kind under its own key.
enum class ChatKind { direct, group, channel };

// What every party of a direct chat and every member of a group may do: read, post and react.
// Nobody there deletes another's message.
inline constexpr Mask kChatMemberRights =
    permission::view_channel | permission::send_messages | permission::read_message_history;

// One conversation as the caller has it: a direct chat with another user, a group the caller is
// in, or a text channel the caller may see. Only the lookups below make one, so holding one
// means the caller's place there was checked.
struct Conversation {
  ChatKind kind = ChatKind::direct;
  std::int64_t id = 0;  // the other party, the group or the channel
  // A direct chat's two parties, lower id first: the key of its messages.
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t server_id = 0;         // a channel's server
  Mask rights = kChatMemberRights;    // in a channel, the caller's mask there
  std::int64_t slowmode_seconds = 0;  // a channel's seconds between two posts of one member

  bool operator==(const Conversation& other) const { return kind == other.kind && id == other.id; }
};

// Conversation `id` of `kind` as `caller` has it: a direct chat with an existing other user, a
// group with the caller among its members, a text channel the caller may see. An unknown
// conversation and one the caller has no place in read the same: nothing.
std::optional<Conversation> find_conversation(store::Reader& reader, std::int64_t caller, ChatKind kind,
                                              std::int64_t id);

// Everyone who hears what happens in the conversation: both parties, the group's members, or the
// members allowed to see the channel.
std::vector<std::int64_t> audience(store::Reader& reader, const Conversation& conversation);

// A message the caller may read, with its author and its conversation.
struct ScopedMessage {
  std::int64_t id = 0;
  std::int64_t sender_id = 0;
  Conversation conversation;
};

// The one lookup of a message id for every chat kind. A missing message and one the caller may
// not read read the same: nothing, so its id tells nothing.
std::optional<ScopedMessage> find_message(store::Reader& reader, std::int64_t caller, std::int64_t message_id);

// Whether `user_id` may read message `message_id`, of any chat kind.
bool can_read_message(store::Reader& reader, std::int64_t user_id, std::int64_t message_id);

}  // namespace kavro::chat
