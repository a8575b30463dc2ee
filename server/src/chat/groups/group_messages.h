#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "account/clock.h"
#include "chat/common/outcome.h"
#include "chat/messages/direct_messages.h"
#include "chat/messages/send_limit.h"
#include "store/database.h"

namespace kavro::chat {

// Group messages, and the requests group and direct chats share (the conversation list, history,
// edit, delete, reactions): a request about a direct chat goes on to `direct`. The caller is always
// the signed-in user of the socket; only members read, send or react in a group, and only the
// author edits or deletes a message. Group messages live in `messages` beside the direct ones.
class GroupMessages {
 public:
  GroupMessages(store::Database& db, DirectMessages& direct, account::Clock clock = account::system_clock_ms,
                SendLimit limit = {});

  Outcome list_conversations(std::int64_t caller);
  Outcome history(std::int64_t caller, const nlohmann::json& payload);
  Outcome send(std::int64_t caller, const nlohmann::json& payload);
  Outcome edit(std::int64_t caller, const nlohmann::json& payload);
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);
  Outcome react(std::int64_t caller, const nlohmann::json& payload, bool add);

 private:
  store::Database& db_;
  DirectMessages& direct_;
  account::Clock clock_;
  SendLimiter send_limiter_;
};

}  // namespace kavro::chat
