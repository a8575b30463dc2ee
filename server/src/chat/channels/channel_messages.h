#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "account/clock.h"
#include "chat/common/outcome.h"
#include "chat/messages/send_limit.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// Messages of server text channels. The caller is always the signed-in user of the socket; only
// members allowed to see a channel read it, react in it and hear its pushes; posting takes the
// send bit, and a channel's slow mode holds each poster back for its seconds unless they may
// manage messages or channels. The author edits a message; the author or a member who may manage
// messages deletes it. Channel messages live in `messages` under `channel_id`.
class ChannelMessages {
 public:
  explicit ChannelMessages(store::Database& db, account::Clock clock = account::system_clock_ms, SendLimit limit = {});

  Outcome history(std::int64_t caller, const nlohmann::json& payload);
  Outcome send(std::int64_t caller, const nlohmann::json& payload);
  Outcome edit(std::int64_t caller, const nlohmann::json& payload);
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);
  Outcome react(std::int64_t caller, const nlohmann::json& payload, bool add);

 private:
  store::Database& db_;
  account::Clock clock_;
  SendLimiter send_limiter_;
};

// Answers the channel message requests on the chat namespace. `db` and `chat` outlive its handlers.
void bind_channel_messages(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
