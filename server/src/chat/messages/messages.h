#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/common/channel_feed.h"
#include "chat/conversations/conversation.h"
#include "chat/messages/send_limit.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// Which chat kinds a request about one message is for: "message:..." those of direct chats and
// groups, "channel:message:..." those of channels. A message of another kind reads as missing.
enum class MessageFamily { chats, channels };

// The messages of every chat kind, one set of rules for all. The caller is always the signed-in
// user of the socket; every payload comes straight from the network and is checked here.
//   - Only those with a place in a conversation read it, post in it, react in it and hear its
//     pushes (see find_conversation); a channel's history takes the read-history bit, posting the
//     send bit, and its slow mode holds posters back. A direct chat takes messages from friends
//     only when the recipient asks so.
//   - The author edits a message; the author, or in a channel a member who may manage messages,
//     deletes it.
//   - A send may reply to a message of the same conversation and attach the caller's own
//     unattached uploads; sends are rate limited per user.
//   - Reactions: a message holds a bounded number of kinds and of each user's; every change
//     pushes the whole set, so changes are rate limited per user too.
//   - Every channel message sent is published on `feed`, when there is one.
class Messages {
 public:
  explicit Messages(store::Database& db, base::Clock clock = base::system_clock_ms, SendLimit limit = {},
                    std::shared_ptr<const ChannelFeed> feed = nullptr);

  // {recipientId | groupId | channelId (as `kind` says), limit?, before?} -> {messages, hasMore}
  Outcome history(std::int64_t caller, ChatKind kind, const nlohmann::json& payload);
  // {recipientId | groupId | channelId, content, mediaIds?, replyToId?, clientMessageId?} -> {message}
  // A send repeated under the same `clientMessageId` answers the message stored the first time.
  Outcome send(std::int64_t caller, ChatKind kind, const nlohmann::json& payload);
  // {messageId, content}
  Outcome edit(std::int64_t caller, MessageFamily family, const nlohmann::json& payload);
  // {messageId}
  Outcome remove(std::int64_t caller, MessageFamily family, const nlohmann::json& payload);
  // {messageId, reaction}
  Outcome react(std::int64_t caller, MessageFamily family, const nlohmann::json& payload, bool add);

 private:
  // Runs `change` (transaction, message) -> Outcome on the message the payload names, when it is of
  // `family` and the caller may read it.
  template <class Change>
  Outcome change_message(std::int64_t caller, MessageFamily family, const nlohmann::json& payload, Change change);

  store::Database& db_;
  base::Clock clock_;
  SendLimiter send_limiter_;
  UserLimiter reaction_limit_;
  std::shared_ptr<const ChannelFeed> feed_;
};

// Answers every message request of every chat kind on the chat namespace, each bound once: the
// conversation list and hiding, history, sends, edits, deletes and reactions; channel messages
// are published on `feed`. `db` and `chat` outlive its handlers. History and the list are
// answered from the store's reader threads and direct and group sends from its writer thread, so
// what they use must stay safe from any thread: the database, the clock and the limiters.
// Channel sends stay on the loop, where the feed's listeners live.
void bind_messages(store::Database& db, realtime::Namespace& chat, std::shared_ptr<const ChannelFeed> feed);

}  // namespace kavro::chat
