#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "chat/conversations/conversation.h"
#include "store/database.h"

namespace kavro::chat {

// What sets a channel's messages apart from those of direct chats and groups: slow mode, and the
// fields a channel message carries beyond the common form.

// How long the caller must still wait before posting in the channel: its slow mode holds each
// poster back for its seconds, unless they may manage messages or channels. Nothing when they may
// post now.
std::optional<std::int64_t> slowmode_wait(store::Reader& reader, std::int64_t caller, const Conversation& channel,
                                          std::int64_t now);

// Notes a post of the caller: what the channel's slow mode counts from. Kept apart from the
// messages, so that deleting one's message does not shorten the wait.
void record_post(store::Transaction& tx, std::int64_t caller, std::int64_t channel_id, std::int64_t now);

// Adds what a message of one channel carries beyond the common form: its channel, how its sender
// is shown, and the bot, webhook and embed fields (a bot's or a webhook's message has no sender
// id). Reads each member who sent once over the messages of one answer.
class ChannelFields {
 public:
  ChannelFields(store::Reader& reader, std::int64_t channel_id) : reader_(reader), channel_id_(channel_id) {}

  void add_to(nlohmann::json& message);

 private:
  store::Reader& reader_;
  std::int64_t channel_id_;
  std::map<std::int64_t, nlohmann::json> senders_;
};

}  // namespace kavro::chat
