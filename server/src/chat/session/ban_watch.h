#pragma once

#include <cstdint>
#include <vector>

#include "base/scheduler.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// Carries bans made outside this process (the admin command writes a ban event to the shared
// database) to the sockets: every second it reads the new events, pushes "auth:banned"
// {reason} to each socket of the user on `notify`, then disconnects the user from every
// namespace in `close`. Events from before the start are skipped: no socket can be affected.
class BanWatch {
 public:
  BanWatch(base::Scheduler& loop, store::Database& db, realtime::Namespace& notify,
           std::vector<realtime::Namespace*> close);

  // Reads and applies the new events now (the timer calls it).
  void poll();

 private:
  void schedule();

  base::Scheduler& loop_;
  store::Database& db_;
  realtime::Namespace& notify_;
  std::vector<realtime::Namespace*> close_;
  std::int64_t last_event_ = 0;
  base::Timer timer_;
};

}  // namespace kavro::chat
