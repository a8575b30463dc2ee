#pragma once

#include <cstdint>
#include <map>

namespace kavro::chat {

// Which call-log messages a user may store, so that nobody writes a call that never happened
// into a chat. The voice service grants the start of a group call to the member whose join
// started it; "call:log" takes the grant, once. Loop thread only, like both services.
class CallLogGrants {
 public:
  void grant_group_start(std::int64_t group_id, std::int64_t user) { group_starts_[group_id] = user; }
  // The call ended: a start it never logged stays unlogged.
  void drop_group(std::int64_t group_id) { group_starts_.erase(group_id); }
  // True once for the member the start was granted to.
  bool take_group_start(std::int64_t group_id, std::int64_t user) {
    const auto found = group_starts_.find(group_id);
    if (found == group_starts_.end() || found->second != user) return false;
    group_starts_.erase(found);
    return true;
  }

 private:
  std::map<std::int64_t, std::int64_t> group_starts_;  // group -> the member who started its call
};

}  // namespace kavro::chat
