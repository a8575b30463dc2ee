#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/scheduler.h"
#include "chat/messages/direct_call_logs.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"
#include "voice/call_sessions.h"
#include "voice/direct_calls.h"
#include "voice/sfu_signalling.h"

namespace kavro::voice {

// One-to-one calls, on the voice socket. The caller is always the signed-in user of the socket;
// every payload comes straight from the network.
//   - A call is a two-person session of the unit, "direct:<n>". The caller may call whoever takes
//     their direct messages (the callee's "friends only" setting); the caller's media session
//     opens at once and the callee's when they answer.
//   - Both parties are busy while it rings or runs: another call to either is refused with
//     "call:error", as is a call to someone without a voice socket; but an invisible callee is
//     offline to others in every answer, so a call they cannot take rings nowhere, and ends as
//     missed when it rings out.
//   - It rings on every voice socket of the callee until one answers (the others are told
//     "call:ended"), the callee declines, the caller hangs up, or the ring time-out passes. A
//     hang-up of either side, a switch to another call, and the loss of a party's last voice socket
//     end it for both. Every call, however it ends, leaves one log in the parties' direct chat (the
//     journal).
//   - Mute and share changes reach the peer; what changed while it rang reaches the callee on
//     answering.
// Loop thread only.
class DirectCallService {
 public:
  // The user out of the call they are in, a voice channel or a group's call, with its pushes.
  using LeaveCall = std::function<std::vector<chat::Push>(store::Reader& reader, std::int64_t user)>;

  DirectCallService(store::Database& db, realtime::Namespace& nsp, CallSessions& sessions, SfuSignalling& signalling,
                    chat::DirectCallJournal& journal, std::chrono::milliseconds ring_timeout, base::Clock clock,
                    LeaveCall leave_call);
  DirectCallService(const DirectCallService&) = delete;
  DirectCallService& operator=(const DirectCallService&) = delete;

  // {recipientId} -> {}, and "call:incoming" {callerId, callerName, callerDisplayName,
  // callerAvatar} to the callee; a busy or unreachable callee: "call:error" {error} instead.
  chat::Outcome initiate(std::int64_t caller, const nlohmann::json& payload);
  // {callerId}: the callee takes or refuses the call that rings.
  chat::Outcome answer(std::int64_t callee, const nlohmann::json& payload);
  chat::Outcome decline(std::int64_t callee, const nlohmann::json& payload);
  // {targetId}: either party hangs up.
  chat::Outcome end(std::int64_t user, const nlohmann::json& payload);
  // {muted, deafened} -> "call:peer-state" to the peer.
  chat::Outcome media_state(std::int64_t caller, const nlohmann::json& payload);
  // {sharing} -> "call:screen-share" {userId, sharing} to the peer.
  chat::Outcome screen_share(std::int64_t caller, const nlohmann::json& payload);

  // The user leaves the call their session is in, which ends it for both; with a `reason`, the
  // user is told "voice:session-ended".
  std::vector<chat::Push> hang_up(std::int64_t user, const char* reason);
  // The user's last voice socket is gone: a call that rings for them ends.
  std::vector<chat::Push> user_gone(std::int64_t user);

  const DirectCalls& calls() const { return calls_; }

 private:
  // The call is over: both parties are out, the journal logs it, and `told` goes out.
  std::vector<chat::Push> finish(const DirectCall& call, std::vector<chat::Push> told);
  void ring_out(std::int64_t call_id);

  store::Database& db_;
  realtime::Namespace& nsp_;
  CallSessions& sessions_;
  SfuSignalling& signalling_;
  chat::DirectCallJournal& journal_;
  std::chrono::milliseconds ring_timeout_;
  base::Clock clock_;
  LeaveCall leave_call_;
  DirectCalls calls_;
  std::map<std::int64_t, base::Timer> ring_timers_;  // by call, while it rings
  chat::UserLimiter call_limit_;
  chat::UserLimiter change_limit_;
};

}  // namespace kavro::voice
