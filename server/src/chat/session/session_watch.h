#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/scheduler.h"
#include "chat/session/session_service.h"
#include "realtime/namespace.h"

namespace kavro::chat {

// Ends the sockets of a session that ended: a sign-out here at once (end), and one revoked
// elsewhere or expired when its sockets' sessions are checked again, a slice every second, so
// that none goes unchecked for long. Bans have their own watch, which tells the client why.
class SessionWatch {
 public:
  SessionWatch(base::Scheduler& loop, SessionService& sessions, std::vector<realtime::Namespace*> namespaces);

  // Disconnects every socket of that session on every namespace.
  void end(std::string_view token_hash);
  // Checks the next slice of live sessions (the timer calls it).
  void check();

  static constexpr std::size_t kSlice = 256;

 private:
  void schedule();

  base::Scheduler& loop_;
  SessionService& sessions_;
  std::vector<realtime::Namespace*> namespaces_;
  std::string checked_up_to_;  // sessions are checked in the order of their hashes
  base::Timer timer_;
};

}  // namespace kavro::chat
