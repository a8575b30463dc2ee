#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// The caller's list of direct chats and groups, and hiding a direct chat from it. The caller is
// always the signed-in user of the socket; every payload comes straight from the network.
class ConversationList {
 public:
  explicit ConversationList(store::Database& db) : db_(db) {}

  // {conversations}: the direct chats with a message the caller has not hidden, and every group
  // the caller is in, the most recently active first.
  Outcome list(std::int64_t caller);
  // {otherUserId}: hides the direct chat up to its newest message; a newer one shows it again.
  Outcome hide(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
};

}  // namespace kavro::chat
