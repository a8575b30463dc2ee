#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "voice/call_sessions.h"

namespace kavro::voice {

// One call between two users: placed by `caller`, ringing at `callee` until answered. A call to
// an invisible user who cannot take it (no voice socket, or in another call) rings nowhere: to
// the caller it is like any other until it rings out, and the callee hears nothing of it.
struct DirectCall {
  std::int64_t id = 0;
  std::int64_t caller = 0;
  std::int64_t callee = 0;
  std::int64_t placed_at = 0;               // ms since the epoch
  std::optional<std::int64_t> answered_at;  // ms since the epoch
  // Answered, and both parties' media paths up: the call connected (ms since the epoch).
  std::optional<std::int64_t> connected_at;
  bool caller_media = false;
  bool callee_media = false;
  bool rings = true;

  CallRef ref() const { return {CallKind::direct, id, 0}; }
  std::int64_t peer_of(std::int64_t user) const { return user == caller ? callee : caller; }
  bool ringing() const { return !answered_at; }
  // Who hears of the call besides `user`: the peer, unless the call never reached them.
  std::vector<std::int64_t> told_besides(std::int64_t user) const {
    if (user == caller && !rings) return {};
    return {peer_of(user)};
  }
};

// The one-to-one calls that ring or run. A user is a party of at most one of them, ringing or
// answered, on either side: a user in one is busy for everyone else. A call that rings nowhere
// makes only its caller busy.
class DirectCalls {
 public:
  // The call `user` is a party of.
  const DirectCall* of(std::int64_t user) const;
  bool busy(std::int64_t user) const { return of(user) != nullptr; }
  const DirectCall* find(std::int64_t id) const;

  // The caller may not be busy, nor the callee of a call that rings.
  const DirectCall& place(std::int64_t caller, std::int64_t callee, std::int64_t now, bool rings = true);
  // The call from `caller` that rings at `callee`, answered now; nothing when there is none.
  std::optional<DirectCall> answer(std::int64_t callee, std::int64_t caller, std::int64_t now);
  // `user`'s media path in their call is up. The caller's comes up while it still rings; the
  // call connects when both are, after the answer.
  void media_up(std::int64_t user, std::int64_t now);
  // The call is over: it is taken out and returned.
  std::optional<DirectCall> remove(std::int64_t id);
  std::vector<DirectCall> all() const;

 private:
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, DirectCall> calls_;
  std::map<std::int64_t, std::int64_t> by_user_;  // party -> call
};

}  // namespace kavro::voice
