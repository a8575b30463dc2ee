#include "voice/direct_call_service.h"

#include <string>
#include <utility>

#include "chat/friends/friendships.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "voice/call_messages.h"

namespace kavro::voice {
namespace {

using chat::Outcome;
using chat::Push;
using chat::Reply;
using nlohmann::json;

// Each call rings someone; media changes push to the peer.
constexpr chat::UserLimit kCallLimit{10, 60'000};
constexpr chat::UserLimit kChangeLimit{30, 10'000};

Reply nothing() { return Reply{}; }

// To the user's sockets but the one that made the request (their other devices).
Push to_other_devices(std::int64_t user, std::string event) {
  return Push{{user}, std::move(event), json::object(), true};
}

}  // namespace

DirectCallService::DirectCallService(store::Database& db, realtime::Namespace& nsp, CallSessions& sessions,
                                     SfuSignalling& signalling, chat::DirectCallJournal& journal,
                                     std::chrono::milliseconds ring_timeout, base::Clock clock, LeaveCall leave_call)
    : db_(db),
      nsp_(nsp),
      sessions_(sessions),
      signalling_(signalling),
      journal_(journal),
      ring_timeout_(ring_timeout),
      clock_(clock),
      leave_call_(std::move(leave_call)),
      call_limit_(kCallLimit, "You're calling too often. Try again in a moment.", clock),
      change_limit_(kChangeLimit, "Slow down a little.", clock) {
  signalling_.on_session_connected([this](sfu::UserId user) {
    const auto* call = calls_.of(user);
    if (call && sessions_.call_of(user) == call->ref()) calls_.media_up(user, clock_());
  });
}

std::vector<Push> DirectCallService::hang_up(std::int64_t user, const char* reason) {
  const auto in = sessions_.call_of(user);
  const DirectCall* found = in && in->kind == CallKind::direct ? calls_.find(in->id) : nullptr;
  if (!found) return {};
  const DirectCall call = *found;
  std::vector<Push> told{{call.told_besides(user), "call:ended", json::object()}};
  if (reason) told.push_back(session_ended(user, *in, call.peer_of(user), reason));
  return finish(call, std::move(told));
}

std::vector<Push> DirectCallService::user_gone(std::int64_t user) {
  const auto* rung = calls_.of(user);
  if (!rung) return {};
  const DirectCall call = *rung;
  return finish(call, {to_user(call.caller, "call:ended")});
}

Outcome DirectCallService::initiate(std::int64_t caller, const json& payload) {
  const auto recipient = payload.is_object() ? chat::positive_id(payload, "recipientId") : std::nullopt;
  if (!recipient) return chat::fail("Invalid recipient.");
  if (*recipient == caller) return chat::fail("You cannot call yourself.");
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto callee = r.query_one("SELECT username, display_name, status FROM users WHERE id = ?", {*recipient});
    if (!callee) return chat::fail("User not found.");
    if (!chat::accepts_direct_messages(r, *recipient, caller)) {
      return chat::fail("This user only accepts calls from friends.");
    }
    if (calls_.busy(caller)) return chat::fail("You're already in a call.");
    if (auto refused = call_limit_.attempt(caller)) return *refused;
    const auto name = callee->is_null(1) || callee->text(1).empty() ? callee->text(0) : callee->text(1);
    const bool busy = calls_.busy(*recipient);
    const bool reachable = !nsp_.sockets_of(*recipient).empty();
    // Invisible is offline to others: a call they cannot take rings out as missed, like one
    // nobody answers, instead of saying why.
    const bool invisible = !callee->is_null(2) && callee->text(2) == "invisible";
    if (busy && !invisible) {
      return Reply{json::object(), {to_requester("call:error", {{"error", name + " is in another call."}})}};
    }
    if (!reachable && !invisible) {
      return Reply{json::object(), {to_requester("call:error", {{"error", name + " can't take calls right now."}})}};
    }
    auto pushes = leave_call_(r, caller);
    const DirectCall call = calls_.place(caller, *recipient, clock_(), !busy && reachable);
    sessions_.add(call.ref(), Participant{.user = caller});
    signalling_.admit(caller, call.ref().unit_id());
    journal_.call_placed(caller, *recipient);
    ring_timers_[call.id] = nsp_.scheduler().start_timer(ring_timeout_, [this, id = call.id] { ring_out(id); });
    if (!call.rings) return Reply{json::object(), std::move(pushes)};
    const auto me = r.query_one("SELECT username, display_name, avatar_url FROM users WHERE id = ?", {caller});
    pushes.push_back(to_user(*recipient, "call:incoming",
                             {{"callerId", caller},
                              {"callerName", me->text(0)},
                              {"callerDisplayName", chat::json_or_null(me->optional_text(1))},
                              {"callerAvatar", chat::json_or_null(me->optional_text(2))}}));
    return Reply{json::object(), std::move(pushes)};
  });
}

Outcome DirectCallService::answer(std::int64_t callee, const json& payload) {
  const auto caller = payload.is_object() ? chat::positive_id(payload, "callerId") : std::nullopt;
  const auto* rung = calls_.of(callee);
  // A late answer from another device, or of a call that is gone, changes nothing.
  if (!caller || !rung || rung->callee != callee || rung->caller != *caller || !rung->ringing()) return nothing();
  return db_.read([&](store::Reader& r) -> Outcome {
    auto pushes = leave_call_(r, callee);
    const DirectCall call = *calls_.answer(callee, *caller, clock_());
    ring_timers_.erase(call.id);
    sessions_.add(call.ref(), Participant{.user = callee});
    signalling_.admit(callee, call.ref().unit_id());
    pushes.push_back(to_user(call.caller, "call:answered"));
    pushes.push_back(to_other_devices(callee, "call:ended"));
    if (const Participant* them = sessions_.participant(call.caller)) {
      if (them->muted || them->deafened) {
        pushes.push_back(to_requester("call:peer-state", {{"muted", them->muted}, {"deafened", them->deafened}}));
      }
      if (them->sharing)
        pushes.push_back(to_requester("call:screen-share", {{"userId", call.caller}, {"sharing", true}}));
    }
    return Reply{json::object(), std::move(pushes)};
  });
}

Outcome DirectCallService::decline(std::int64_t callee, const json& payload) {
  const auto caller = payload.is_object() ? chat::positive_id(payload, "callerId") : std::nullopt;
  const auto* rung = calls_.of(callee);
  if (!caller || !rung || rung->callee != callee || rung->caller != *caller || !rung->ringing()) return nothing();
  const DirectCall call = *rung;
  return Reply{json::object(),
               finish(call, {to_user(call.caller, "call:declined"), to_other_devices(callee, "call:ended")})};
}

Outcome DirectCallService::end(std::int64_t user, const json& payload) {
  const auto target = payload.is_object() ? chat::positive_id(payload, "targetId") : std::nullopt;
  const auto* found = calls_.of(user);
  if (!target || !found || found->peer_of(user) != *target) return nothing();
  const DirectCall call = *found;
  // The callee hanging up a call that still rings refuses it.
  if (call.ringing() && user == call.callee) return decline(user, {{"callerId", call.caller}});
  return Reply{json::object(), finish(call, {{call.told_besides(user), "call:ended", json::object()}})};
}

Outcome DirectCallService::media_state(std::int64_t caller, const json& payload) {
  const auto call = take_media_state(sessions_, caller, CallKind::direct, payload);
  if (!call) return nothing();
  const auto* direct = calls_.find(call->id);
  // While it rings the callee learns it on answering.
  if (change_limit_.attempt(caller) || !direct || direct->ringing()) return nothing();
  const Participant& me = *sessions_.participant(caller);
  return Reply{json::object(),
               {to_user(direct->peer_of(caller), "call:peer-state", {{"muted", me.muted}, {"deafened", me.deafened}})}};
}

Outcome DirectCallService::screen_share(std::int64_t caller, const json& payload) {
  const auto call = take_screen_share(sessions_, caller, CallKind::direct, payload);
  const auto* direct = call ? calls_.find(call->id) : nullptr;
  if (!direct || direct->ringing()) return nothing();
  const bool sharing = sessions_.participant(caller)->sharing;
  return Reply{json::object(),
               {to_user(direct->peer_of(caller), "call:screen-share", {{"userId", caller}, {"sharing", sharing}})}};
}

std::vector<Push> DirectCallService::finish(const DirectCall& call, std::vector<Push> told) {
  ring_timers_.erase(call.id);
  calls_.remove(call.id);
  for (const auto party : {call.caller, call.callee}) {
    if (sessions_.call_of(party) != call.ref()) continue;
    sessions_.remove(party);
    signalling_.release(party);
  }
  // A call whose media never connected was missed, answered or not.
  journal_.call_ended(call.caller, call.callee, call.connected_at, clock_());
  return told;
}

void DirectCallService::ring_out(std::int64_t call_id) {
  const auto* rung = calls_.find(call_id);
  if (!rung || !rung->ringing()) return;
  const DirectCall call = *rung;
  auto told = call.told_besides(call.caller);
  told.push_back(call.caller);
  chat::deliver(nsp_, finish(call, {Push{std::move(told), "call:ended", json::object()}}));
}

}  // namespace kavro::voice
