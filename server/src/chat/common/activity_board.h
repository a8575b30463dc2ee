#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace kavro::chat {

// The activities a user shares, with the time each began.
using ActivityLookup = std::function<nlohmann::json(std::int64_t user_id)>;

// What users share as their activity. Each connection shares its own list (a desktop client and
// a browser tab of one user are two), and a user shows the list of the connection that shared
// last, of those that share anything: a tab that stops sharing does not clear what the desktop
// client shares. Each activity gets `started_at` (milliseconds since the epoch) when it begins
// and keeps it while the same activity goes on. Loop thread only.
class ActivityBoard {
 public:
  explicit ActivityBoard(base::Clock clock = base::system_clock_ms);

  // Replaces what one connection shares (checked activities without `started_at`; empty: none).
  // Returns whether what the user shows changed.
  bool share(std::int64_t user_id, std::uint64_t connection, std::vector<nlohmann::json> activities);
  // The connection is gone. Returns whether what the user shows changed.
  bool drop(std::int64_t user_id, std::uint64_t connection);
  // What the user shows: a list, empty when nothing.
  nlohmann::json shown(std::int64_t user_id) const;

 private:
  struct Shared {
    std::uint64_t connection = 0;
    std::uint64_t order = 0;  // of the last share
    nlohmann::json activities;
  };

  std::map<std::int64_t, std::vector<Shared>> users_;
  base::Clock clock_;
  std::uint64_t next_order_ = 0;
};

// What the board shows, for as long as anyone asks.
ActivityLookup activity_lookup(std::shared_ptr<const ActivityBoard> board);

// {userId, activity, activities}: the first activity (or null) and the list.
nlohmann::json activity_update_payload(std::int64_t user_id, const nlohmann::json& activities);

}  // namespace kavro::chat
