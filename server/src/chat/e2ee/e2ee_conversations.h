#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "chat/e2ee/e2ee_outcome.h"
#include "store/database.h"

namespace kavro::chat {

// The life of encrypted conversations between two users, each bound to one device per side:
// invite (from a registered device, to a friend with one), accept (once, by a device of the
// invitee), reject, and deletion, which needs the other side's approval once the conversation
// is active. Every payload comes straight from the network; a conversation of other users reads
// as missing ("not_found").
class E2eeConversations {
 public:
  explicit E2eeConversations(store::Database& db, base::Clock clock = base::system_clock_ms);

  // The caller's conversations, with the caller's pending invites pushed again to its socket:
  // an invite sent while the invitee was away is seen on its return.
  E2eeOutcome list(const E2eeCaller& caller);
  // {peer_user_id, initiator_ephemeral_key} → {conversation_id}
  E2eeOutcome invite(const E2eeCaller& caller, const nlohmann::json& payload);
  // {conversation_id, acceptor_ephemeral_key}; the same acceptance again is answered again.
  E2eeOutcome accept(const E2eeCaller& caller, const nlohmann::json& payload);
  // {conversation_id}
  E2eeOutcome reject(const E2eeCaller& caller, const nlohmann::json& payload);
  // {conversation_id} → {outcome: "pending_peer" | "deleted"}
  E2eeOutcome remove(const E2eeCaller& caller, const nlohmann::json& payload);
  // {conversation_id}: only the side that did not ask for the deletion.
  E2eeOutcome approve_delete(const E2eeCaller& caller, const nlohmann::json& payload);
  // {conversation_id}: either side; back to "active".
  E2eeOutcome reject_delete(const E2eeCaller& caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  base::Clock clock_;
  base::RateLimiter invite_limiter_;
};

}  // namespace kavro::chat
