#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// Typing notices one user may have relayed per window, over all conversations. The client sends
// at most one start every 3 s per conversation plus a stop, so this leaves room for several.
struct TypingLimit {
  int notices = 20;
  std::int64_t window_ms = 10000;
};

// Relays "typing:start" and "typing:stop" {type, targetId} as "typing:update" {userId, typing,
// targetId, type} to the others of that conversation: the partner of a direct chat, the members of
// a group, or the members allowed to see a text channel. The sender is the caller, never a field of
// the payload, and a notice is relayed only when the caller belongs to the conversation and, in a
// direct chat, may send the partner messages. The
// client forgets an entry by itself 6 s after its last start, so nothing is kept here.
class TypingRelay {
 public:
  explicit TypingRelay(store::Database& db, base::Clock clock = base::system_clock_ms, TypingLimit limit = {});

  Outcome notice(std::int64_t caller, const nlohmann::json& payload, bool typing);

 private:
  store::Database& db_;
  base::RateLimiter limiter_;
};

// Answers the two typing notices on the chat namespace. `db` and `chat` outlive its handlers.
void bind_typing(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
