#include "voice/call_sessions.h"

#include <algorithm>
#include <cassert>

namespace kavro::voice {

std::string CallRef::unit_id() const {
  switch (kind) {
    case CallKind::channel:
      return "channel:" + std::to_string(id);
    case CallKind::group:
      return "group:" + std::to_string(id);
    case CallKind::direct:
      break;
  }
  return "direct:" + std::to_string(id);
}

std::optional<CallRef> CallSessions::call_of(std::int64_t user) const {
  const auto found = by_user_.find(user);
  if (found == by_user_.end()) return std::nullopt;
  return found->second;
}

Participant* CallSessions::participant(std::int64_t user) {
  const auto call = call_of(user);
  if (!call) return nullptr;
  auto& list = calls_[*call];
  const auto found = std::find_if(list.begin(), list.end(), [&](const Participant& p) { return p.user == user; });
  return found == list.end() ? nullptr : &*found;
}

const std::vector<Participant>& CallSessions::participants(const CallRef& call) const {
  static const std::vector<Participant> kNobody;
  const auto found = calls_.find(call);
  return found == calls_.end() ? kNobody : found->second;
}

std::vector<std::int64_t> CallSessions::users_in(const CallRef& call) const {
  std::vector<std::int64_t> users;
  for (const auto& p : participants(call)) users.push_back(p.user);
  return users;
}

void CallSessions::add(const CallRef& call, Participant participant) {
  assert(!by_user_.contains(participant.user));
  by_user_[participant.user] = call;
  calls_[call].push_back(participant);
}

std::optional<CallRef> CallSessions::remove(std::int64_t user) {
  const auto call = call_of(user);
  if (!call) return std::nullopt;
  by_user_.erase(user);
  auto& list = calls_[*call];
  std::erase_if(list, [&](const Participant& p) { return p.user == user; });
  if (list.empty()) calls_.erase(*call);
  return call;
}

std::vector<std::pair<std::int64_t, CallRef>> CallSessions::all() const { return {by_user_.begin(), by_user_.end()}; }

}  // namespace kavro::voice
