#include "voice/direct_calls.h"

#include <cassert>

namespace kavro::voice {

const DirectCall* DirectCalls::of(std::int64_t user) const {
  const auto found = by_user_.find(user);
  return found == by_user_.end() ? nullptr : &calls_.at(found->second);
}

const DirectCall* DirectCalls::find(std::int64_t id) const {
  const auto found = calls_.find(id);
  return found == calls_.end() ? nullptr : &found->second;
}

const DirectCall& DirectCalls::place(std::int64_t caller, std::int64_t callee, std::int64_t now, bool rings) {
  assert(caller != callee && !busy(caller) && (!rings || !busy(callee)));
  const auto id = next_id_++;
  by_user_[caller] = id;
  if (rings) by_user_[callee] = id;
  return calls_[id] = DirectCall{id, caller, callee, now, std::nullopt, std::nullopt, false, false, rings};
}

std::optional<DirectCall> DirectCalls::answer(std::int64_t callee, std::int64_t caller, std::int64_t now) {
  const auto found = by_user_.find(callee);
  if (found == by_user_.end()) return std::nullopt;
  DirectCall& call = calls_.at(found->second);
  if (call.callee != callee || call.caller != caller || !call.ringing()) return std::nullopt;
  call.answered_at = now;
  if (call.caller_media && call.callee_media) call.connected_at = now;
  return call;
}

void DirectCalls::media_up(std::int64_t user, std::int64_t now) {
  const auto found = by_user_.find(user);
  if (found == by_user_.end()) return;
  DirectCall& call = calls_.at(found->second);
  (user == call.caller ? call.caller_media : call.callee_media) = true;
  if (!call.connected_at && call.answered_at && call.caller_media && call.callee_media) call.connected_at = now;
}

std::optional<DirectCall> DirectCalls::remove(std::int64_t id) {
  const auto found = calls_.find(id);
  if (found == calls_.end()) return std::nullopt;
  DirectCall call = found->second;
  calls_.erase(found);
  // The callee of a call that rang nowhere may be in a call of their own.
  std::erase_if(by_user_, [&](const auto& entry) { return entry.second == id; });
  return call;
}

std::vector<DirectCall> DirectCalls::all() const {
  std::vector<DirectCall> out;
  for (const auto& [id, call] : calls_) out.push_back(call);
  return out;
}

}  // namespace kavro::voice
