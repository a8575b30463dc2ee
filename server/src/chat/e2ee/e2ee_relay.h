#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/e2ee/e2ee_outcome.h"
#include "chat/messages/send_limit.h"
#include "store/database.h"

namespace kavro::chat {

// Ciphertext between the two bound devices of a conversation. Only those two may send, and only
// while the conversation is active; each message goes to the other side's bound device alone and
// never back to the device that sent it. A device sends each counter once: the same message sent
// again (a retry after a lost answer) is answered with the stored one.
class E2eeRelay {
 public:
  static constexpr std::size_t kMaxCiphertext = 64 * 1024;
  static constexpr int kMaxHistory = 200;

  explicit E2eeRelay(store::Database& db, base::Clock clock = base::system_clock_ms, SendLimit limit = {});

  // {conversation_id, ciphertext, nonce, counter} → {message_id, sent_at}
  E2eeOutcome send(const E2eeCaller& caller, const nlohmann::json& payload);
  // {conversation_id, limit, before?} → {messages}: for a bound device, newest first, the newest
  // of all or those older than message `before`.
  E2eeOutcome history(const E2eeCaller& caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  base::Clock clock_;
  SendLimiter send_limiter_;
};

}  // namespace kavro::chat
