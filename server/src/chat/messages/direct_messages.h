#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/clock.h"
#include "chat/common/outcome.h"
#include "chat/messages/send_limit.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// Direct messages between two users. The caller is always the signed-in user of the socket; every
// payload comes straight from the network and is checked here. All messages share one table
// (`messages`), so message ids stay unique and rising when group messages join them.
class DirectMessages {
 public:
  explicit DirectMessages(store::Database& db, account::Clock clock = account::system_clock_ms, SendLimit limit = {});

  Outcome list_conversations(std::int64_t caller);
  Outcome history(std::int64_t caller, const nlohmann::json& payload);
  Outcome send(std::int64_t caller, const nlohmann::json& payload);
  Outcome edit(std::int64_t caller, const nlohmann::json& payload);
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);
  Outcome react(std::int64_t caller, const nlohmann::json& payload, bool add);
  Outcome hide(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  account::Clock clock_;
  SendLimiter send_limiter_;
};

// Answers the direct-message requests on the chat namespace and gives the service that answers
// them. `db` and `chat` outlive its handlers.
std::shared_ptr<DirectMessages> bind_direct_messages(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
