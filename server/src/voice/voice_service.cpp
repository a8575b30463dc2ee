#include "voice/voice_service.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "chat/common/payload.h"
#include "chat/common/request_binding.h"
#include "chat/common/user_cards.h"
#include "chat/conversations/group_membership.h"
#include "chat/permissions/server_grants.h"
#include "chat/friends/friendships.h"
#include "chat/servers/server_access.h"
#include "voice/call_admission.h"

namespace kavro::voice {
namespace {

using chat::Outcome;
using chat::Push;
using chat::Reply;
using nlohmann::json;

constexpr auto kSweepEvery = std::chrono::seconds(5);
constexpr std::size_t kMaxAskedChannels = 500;
// Joins push to a whole server or group, and media changes too.
constexpr chat::UserLimit kJoinLimit{10, 10'000};
constexpr chat::UserLimit kChangeLimit{30, 10'000};
// Each call rings someone.
constexpr chat::UserLimit kCallLimit{10, 60'000};

std::vector<std::int64_t> others(std::vector<std::int64_t> users, std::int64_t except) {
  std::erase(users, except);
  return users;
}

// A bool field; nothing when it is missing or of another type.
std::optional<bool> flag(const json& payload, const char* field) {
  if (!payload.is_object()) return std::nullopt;
  const auto found = payload.find(field);
  if (found == payload.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

Reply nothing() { return Reply{}; }

Push to_user(std::int64_t user, std::string event, json payload = json::object()) {
  return Push{{user}, std::move(event), std::move(payload)};
}

// To the user's sockets but the one that made the request (their other devices).
Push to_other_devices(std::int64_t user, std::string event) {
  return Push{{user}, std::move(event), json::object(), true};
}

Push to_requester(std::string event, json payload) {
  return Push{{}, std::move(event), std::move(payload), false, true};
}

}  // namespace

VoiceService::VoiceService(store::Database& db, realtime::Namespace& nsp, SfuSignalling& signalling,
                           chat::CallLogGrants& grants, chat::DirectCallJournal& journal, chat::OnlineCheck online,
                           VoiceOptions options, base::Clock clock)
    : db_(db),
      nsp_(nsp),
      signalling_(signalling),
      grants_(grants),
      journal_(journal),
      online_(std::move(online)),
      options_(options),
      clock_(clock),
      join_limit_(kJoinLimit, "You're switching calls too fast. Try again in a moment.", clock),
      call_limit_(kCallLimit, "You're calling too often. Try again in a moment.", clock),
      change_limit_(kChangeLimit, "Slow down a little.", clock) {
  signalling_.on_session_closed([this](sfu::UserId user) { chat::deliver(nsp_, end_session(user)); });
  signalling_.on_session_connected([this](sfu::UserId user) {
    const auto* call = direct_.of(user);
    if (call && sessions_.call_of(user) == call->ref()) direct_.media_up(user, clock_());
  });
  schedule_sweep();
}

std::optional<json> VoiceService::occupant(store::Reader& r, const Participant& p) {
  const auto row = r.query_one("SELECT " KAVRO_USER_CARD_COLUMNS " FROM users u WHERE u.id = ?", {p.user});
  if (!row) return std::nullopt;
  json card = chat::user_card(*row, online_(p.user));
  card["is_muted"] = p.muted;
  card["is_deafened"] = p.deafened;
  card["is_server_muted"] = p.silenced();
  return card;
}

json VoiceService::occupants(store::Reader& r, const CallRef& call) {
  json list = json::array();
  for (const auto& p : sessions_.participants(call)) {
    if (auto card = occupant(r, p)) list.push_back(std::move(*card));
  }
  return list;
}

Push VoiceService::channel_users_push(store::Reader& r, const CallRef& call, std::optional<std::int64_t> also) {
  auto viewers = chat::channel_viewers(r, call.id);
  if (also) viewers.push_back(*also);
  return {std::move(viewers), "voice:channel-users", {{"channelId", call.id}, {"users", occupants(r, call)}}};
}

void VoiceService::admit_media(std::int64_t user, const CallRef& call, bool silenced) {
  signalling_.release(user);  // a fresh session, also for a page that comes back to its call
  signalling_.admit(user, call.unit_id());
  if (silenced) signalling_.set_server_muted(user, true);
}

std::vector<Push> VoiceService::end_session(std::int64_t user) {
  return db_.read([&](store::Reader& r) { return end_session(r, user); });
}

std::vector<Push> VoiceService::end_session(store::Reader& r, std::int64_t user) {
  if (const auto in = sessions_.call_of(user); in && in->kind == CallKind::direct) {
    const DirectCall call = *direct_.find(in->id);
    return finish_direct(call, {to_user(call.peer_of(user), "call:ended")});
  }
  const auto call = sessions_.remove(user);
  if (!call) return {};
  signalling_.release(user);
  const auto left = sessions_.users_in(*call);
  if (call->kind == CallKind::channel) {
    // The leave comes first, so that it reaches the others before any track of a new call.
    return {{left, "voice:user-left", {{"channelId", call->id}, {"userId", user}}}, channel_users_push(r, *call, user)};
  }
  std::vector<Push> pushes{{left, "group:call:user-left", {{"groupId", call->id}, {"userId", user}}}};
  if (left.empty()) {
    grants_.drop_group(call->id);
    pushes.push_back({chat::group_member_ids(r, call->id), "group:call:ended", {{"groupId", call->id}}});
  }
  return pushes;
}

Outcome VoiceService::join_channel(std::int64_t caller, const json& payload) {
  const auto channel_id = payload.is_object() ? chat::positive_id(payload, "channelId") : std::nullopt;
  const auto server_id = payload.is_object() ? chat::positive_id(payload, "serverId") : std::nullopt;
  if (!channel_id || !server_id) return chat::fail("Invalid voice channel.");
  const CallRef call{CallKind::channel, *channel_id, *server_id};
  return db_.read([&](store::Reader& r) -> Outcome {
    const bool rejoin = sessions_.call_of(caller) == call;
    const auto others_in = sessions_.participants(call).size() - (rejoin ? 1 : 0);
    const auto entry = admit_to_voice_channel(r, caller, *server_id, *channel_id, others_in);
    if (!entry) return entry.failure();
    if (auto refused = join_limit_.attempt(caller)) return *refused;
    const bool server_muted =
        r.query_one("SELECT 1 FROM voice_server_mutes WHERE server_id = ? AND user_id = ?", {*server_id, caller})
            .has_value();
    std::vector<Push> pushes;
    if (!rejoin) {
      pushes = end_session(r, caller);
      sessions_.add(call, Participant{.user = caller});
    }
    Participant& me = *sessions_.participant(caller);
    me.server_muted = server_muted;
    me.may_speak = entry->may_speak;
    admit_media(caller, call, me.silenced());
    pushes.push_back(channel_users_push(r, call, caller));
    if (me.silenced()) pushes.push_back({{caller}, "voice:server-muted", {{"muted", true}, {"serverId", *server_id}}});
    for (const auto& p : sessions_.participants(call)) {
      if (p.sharing && p.user != caller) {
        pushes.push_back(
            {{caller}, "voice:screen-share", {{"channelId", call.id}, {"userId", p.user}, {"sharing", true}}});
      }
    }
    return Reply{{{"channelId", call.id}, {"users", occupants(r, call)}}, std::move(pushes)};
  });
}

Outcome VoiceService::leave_channel(std::int64_t caller, const json&) {
  const auto call = sessions_.call_of(caller);
  if (!call || call->kind != CallKind::channel) return nothing();
  return Reply{json::object(), end_session(caller)};
}

Outcome VoiceService::channel_media_state(std::int64_t caller, const json& payload) {
  const auto muted = flag(payload, "muted");
  const auto deafened = flag(payload, "deafened");
  const auto call = sessions_.call_of(caller);
  Participant* me = sessions_.participant(caller);
  if (!muted || !deafened || !call || call->kind != CallKind::channel || !me) return nothing();
  if (me->muted == *muted && me->deafened == *deafened) return nothing();
  me->muted = *muted;
  me->deafened = *deafened;
  // Flooded changes still take effect; the next list that goes out carries them.
  if (change_limit_.attempt(caller)) return nothing();
  return Reply{json::object(), {db_.read([&](store::Reader& r) { return channel_users_push(r, *call); })}};
}

Outcome VoiceService::channel_screen_share(std::int64_t caller, const json& payload) {
  const auto sharing = flag(payload, "sharing");
  const auto call = sessions_.call_of(caller);
  Participant* me = sessions_.participant(caller);
  if (!sharing || !call || call->kind != CallKind::channel || !me || me->sharing == *sharing) return nothing();
  me->sharing = *sharing;
  return Reply{json::object(),
               {{others(sessions_.users_in(*call), caller),
                 "voice:screen-share",
                 {{"channelId", call->id}, {"userId", caller}, {"sharing", *sharing}}}}};
}

Outcome VoiceService::channel_users(std::int64_t caller, const json& payload) {
  const auto server_id = payload.is_object() ? chat::positive_id(payload, "serverId") : std::nullopt;
  const auto ids = payload.is_object() ? payload.find("channelIds") : payload.end();
  if (!server_id || ids == payload.end() || !ids->is_array() || ids->size() > kMaxAskedChannels) {
    return chat::fail("Invalid request.");
  }
  return db_.read([&](store::Reader& r) -> Outcome {
    if (!chat::is_member(r, *server_id, caller)) return chat::fail("Server not found.");
    json channels = json::object();
    for (const auto& value : *ids) {
      const auto id = chat::positive_id(value);
      if (!id || !visible_voice_channel(r, caller, *server_id, *id)) continue;
      channels[std::to_string(*id)] = occupants(r, CallRef{CallKind::channel, *id, *server_id});
    }
    return Reply{{{"channels", std::move(channels)}}, {}};
  });
}

Outcome VoiceService::join_group(std::int64_t caller, const json& payload) {
  const auto group_id = payload.is_object() ? chat::positive_id(payload, "groupId") : std::nullopt;
  if (!group_id) return chat::fail("Invalid group.");
  const CallRef call{CallKind::group, *group_id, 0};
  return db_.read([&](store::Reader& r) -> Outcome {
    if (const auto admitted = admit_to_group_call(r, caller, *group_id); !admitted) return admitted.failure();
    if (auto refused = join_limit_.attempt(caller)) return *refused;
    const bool rejoin = sessions_.call_of(caller) == call;
    std::vector<Push> pushes;
    bool created = false;
    if (!rejoin) {
      pushes = end_session(r, caller);
      created = sessions_.participants(call).empty();
      sessions_.add(call, Participant{.user = caller});
      if (created) grants_.grant_group_start(call.id, caller);
      if (auto me = occupant(r, *sessions_.participant(caller))) {
        pushes.push_back({others(sessions_.users_in(call), caller),
                          "group:call:user-joined",
                          {{"groupId", call.id}, {"user", std::move(*me)}}});
      }
    }
    admit_media(caller, call, false);
    for (const auto& p : sessions_.participants(call)) {
      if (p.sharing && p.user != caller) {
        pushes.push_back(
            {{caller}, "group:call:screen-share", {{"groupId", call.id}, {"userId", p.user}, {"sharing", true}}});
      }
    }
    return Reply{{{"created", created}, {"participants", occupants(r, call)}}, std::move(pushes)};
  });
}

Outcome VoiceService::leave_group(std::int64_t caller, const json&) {
  const auto call = sessions_.call_of(caller);
  if (!call || call->kind != CallKind::group) return nothing();
  return Reply{json::object(), end_session(caller)};
}

Outcome VoiceService::group_media_state(std::int64_t caller, const json& payload) {
  const auto muted = flag(payload, "muted");
  const auto deafened = flag(payload, "deafened");
  const auto call = sessions_.call_of(caller);
  Participant* me = sessions_.participant(caller);
  if (!muted || !deafened || !call || call->kind != CallKind::group || !me) return nothing();
  if (me->muted == *muted && me->deafened == *deafened) return nothing();
  me->muted = *muted;
  me->deafened = *deafened;
  if (change_limit_.attempt(caller)) return nothing();
  return Reply{
      json::object(),
      {{sessions_.users_in(*call),
        "group:call:participants",
        {{"groupId", call->id}, {"participants", db_.read([&](store::Reader& r) { return occupants(r, *call); })}}}}};
}

Outcome VoiceService::group_screen_share(std::int64_t caller, const json& payload) {
  const auto sharing = flag(payload, "sharing");
  const auto call = sessions_.call_of(caller);
  Participant* me = sessions_.participant(caller);
  if (!sharing || !call || call->kind != CallKind::group || !me || me->sharing == *sharing) return nothing();
  me->sharing = *sharing;
  return Reply{json::object(),
               {{others(sessions_.users_in(*call), caller),
                 "group:call:screen-share",
                 {{"groupId", call->id}, {"userId", caller}, {"sharing", *sharing}}}}};
}

Outcome VoiceService::server_mute(std::int64_t caller, const json& payload) {
  const auto server_id = payload.is_object() ? chat::positive_id(payload, "serverId") : std::nullopt;
  const auto user = payload.is_object() ? chat::positive_id(payload, "userId") : std::nullopt;
  const auto muted = flag(payload, "muted");
  if (!server_id || !user || !muted) return chat::fail("Invalid request.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto pair = chat::rights_of_pair(tx, *server_id, caller, *user);
    if (!pair || !pair->actor.in_server) return chat::fail("Server not found.");
    const auto& [actor, target] = *pair;
    if (!actor.has(chat::permission::mute_members)) return chat::fail("You don't have permission to mute members.");
    if (!target.in_server) return chat::fail("Member not found.");
    if (!chat::outranks(actor, target)) return chat::fail("You can only mute members ranked below you.");
    return store_server_mute(tx, *server_id, *user, *muted);
  });
}

Outcome VoiceService::set_server_muted(std::int64_t server_id, std::int64_t user, bool muted) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    if (!chat::is_member(tx, server_id, user)) return chat::fail("Member not found.");
    return store_server_mute(tx, server_id, user, muted);
  });
}

Outcome VoiceService::store_server_mute(store::Transaction& tx, std::int64_t server_id, std::int64_t user, bool muted) {
  if (muted) {
    tx.exec("INSERT OR IGNORE INTO voice_server_mutes (server_id, user_id, created_at) VALUES (?, ?, ?)",
            {server_id, user, clock_()});
  } else {
    tx.exec("DELETE FROM voice_server_mutes WHERE server_id = ? AND user_id = ?", {server_id, user});
  }
  const auto call = sessions_.call_of(user);
  Participant* p = sessions_.participant(user);
  if (!call || call->kind != CallKind::channel || call->scope != server_id || !p || p->server_muted == muted) {
    return nothing();
  }
  const bool was_silenced = p->silenced();
  p->server_muted = muted;
  return Reply{json::object(), silence_changed(tx, user, *call, was_silenced)};
}

std::vector<Push> VoiceService::silence_changed(store::Reader& r, std::int64_t user, const CallRef& call,
                                                bool was_silenced) {
  const bool silenced = sessions_.participant(user)->silenced();
  if (silenced == was_silenced) return {};
  signalling_.set_server_muted(user, silenced);
  return {{{user}, "voice:server-muted", {{"muted", silenced}, {"serverId", call.scope}}}, channel_users_push(r, call)};
}

std::vector<Push> VoiceService::user_gone(std::int64_t user) {
  auto pushes = end_session(user);
  if (const auto* rung = direct_.of(user)) {
    const DirectCall call = *rung;
    chat::append(pushes, finish_direct(call, {to_user(call.caller, "call:ended")}));
  }
  return pushes;
}

Outcome VoiceService::initiate_call(std::int64_t caller, const json& payload) {
  const auto recipient = payload.is_object() ? chat::positive_id(payload, "recipientId") : std::nullopt;
  if (!recipient) return chat::fail("Invalid recipient.");
  if (*recipient == caller) return chat::fail("You cannot call yourself.");
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto callee = r.query_one("SELECT username, display_name FROM users WHERE id = ?", {*recipient});
    if (!callee) return chat::fail("User not found.");
    if (!chat::accepts_direct_messages(r, *recipient, caller)) {
      return chat::fail("This user only accepts calls from friends.");
    }
    if (direct_.busy(caller)) return chat::fail("You're already in a call.");
    if (auto refused = call_limit_.attempt(caller)) return *refused;
    const auto name = callee->is_null(1) || callee->text(1).empty() ? callee->text(0) : callee->text(1);
    if (direct_.busy(*recipient)) {
      return Reply{json::object(), {to_requester("call:error", {{"error", name + " is in another call."}})}};
    }
    if (nsp_.sockets_of(*recipient).empty()) {
      return Reply{json::object(), {to_requester("call:error", {{"error", name + " can't take calls right now."}})}};
    }
    auto pushes = end_session(r, caller);
    const DirectCall call = direct_.place(caller, *recipient, clock_());
    sessions_.add(call.ref(), Participant{.user = caller});
    admit_media(caller, call.ref(), false);
    journal_.call_placed(caller, *recipient);
    ring_timers_[call.id] =
        nsp_.scheduler().start_timer(std::chrono::duration_cast<std::chrono::milliseconds>(options_.ring_timeout),
                                     [this, id = call.id] { ring_out(id); });
    const auto me = r.query_one("SELECT username, display_name, avatar_url FROM users WHERE id = ?", {caller});
    pushes.push_back(to_user(*recipient, "call:incoming",
                             {{"callerId", caller},
                              {"callerName", me->text(0)},
                              {"callerDisplayName", chat::json_or_null(me->optional_text(1))},
                              {"callerAvatar", chat::json_or_null(me->optional_text(2))}}));
    return Reply{json::object(), std::move(pushes)};
  });
}

Outcome VoiceService::answer_call(std::int64_t callee, const json& payload) {
  const auto caller = payload.is_object() ? chat::positive_id(payload, "callerId") : std::nullopt;
  const auto* rung = direct_.of(callee);
  // A late answer from another device, or of a call that is gone, changes nothing.
  if (!caller || !rung || rung->callee != callee || rung->caller != *caller || !rung->ringing()) return nothing();
  return db_.read([&](store::Reader& r) -> Outcome {
    auto pushes = end_session(r, callee);
    const DirectCall call = *direct_.answer(callee, *caller, clock_());
    ring_timers_.erase(call.id);
    sessions_.add(call.ref(), Participant{.user = callee});
    admit_media(callee, call.ref(), false);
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

Outcome VoiceService::decline_call(std::int64_t callee, const json& payload) {
  const auto caller = payload.is_object() ? chat::positive_id(payload, "callerId") : std::nullopt;
  const auto* rung = direct_.of(callee);
  if (!caller || !rung || rung->callee != callee || rung->caller != *caller || !rung->ringing()) return nothing();
  const DirectCall call = *rung;
  return Reply{json::object(),
               finish_direct(call, {to_user(call.caller, "call:declined"), to_other_devices(callee, "call:ended")})};
}

Outcome VoiceService::end_call(std::int64_t user, const json& payload) {
  const auto target = payload.is_object() ? chat::positive_id(payload, "targetId") : std::nullopt;
  const auto* found = direct_.of(user);
  if (!target || !found || found->peer_of(user) != *target) return nothing();
  const DirectCall call = *found;
  // The callee hanging up a call that still rings refuses it.
  if (call.ringing() && user == call.callee) return decline_call(user, {{"callerId", call.caller}});
  return Reply{json::object(), finish_direct(call, {to_user(*target, "call:ended")})};
}

Outcome VoiceService::call_media_state(std::int64_t caller, const json& payload) {
  const auto muted = flag(payload, "muted");
  const auto deafened = flag(payload, "deafened");
  const auto call = sessions_.call_of(caller);
  Participant* me = sessions_.participant(caller);
  if (!muted || !deafened || !call || call->kind != CallKind::direct || !me) return nothing();
  if (me->muted == *muted && me->deafened == *deafened) return nothing();
  me->muted = *muted;
  me->deafened = *deafened;
  const auto* direct = direct_.find(call->id);
  // While it rings the callee learns it on answering.
  if (change_limit_.attempt(caller) || !direct || direct->ringing()) return nothing();
  return Reply{json::object(),
               {to_user(direct->peer_of(caller), "call:peer-state", {{"muted", *muted}, {"deafened", *deafened}})}};
}

Outcome VoiceService::call_screen_share(std::int64_t caller, const json& payload) {
  const auto sharing = flag(payload, "sharing");
  const auto call = sessions_.call_of(caller);
  Participant* me = sessions_.participant(caller);
  if (!sharing || !call || call->kind != CallKind::direct || !me || me->sharing == *sharing) return nothing();
  me->sharing = *sharing;
  const auto* direct = direct_.find(call->id);
  if (!direct || direct->ringing()) return nothing();
  return Reply{json::object(),
               {to_user(direct->peer_of(caller), "call:screen-share", {{"userId", caller}, {"sharing", *sharing}})}};
}

std::vector<Push> VoiceService::finish_direct(const DirectCall& call, std::vector<Push> told) {
  ring_timers_.erase(call.id);
  direct_.remove(call.id);
  for (const auto party : {call.caller, call.callee}) {
    if (sessions_.call_of(party) != call.ref()) continue;
    sessions_.remove(party);
    signalling_.release(party);
  }
  // A call whose media never connected was missed, answered or not.
  journal_.call_ended(call.caller, call.callee, call.connected_at, clock_());
  return told;
}

void VoiceService::ring_out(std::int64_t call_id) {
  const auto* rung = direct_.find(call_id);
  if (!rung || !rung->ringing()) return;
  const DirectCall call = *rung;
  chat::deliver(nsp_, finish_direct(call, {Push{{call.caller, call.callee}, "call:ended", json::object()}}));
}

std::vector<Push> VoiceService::sweep() {
  return db_.read([&](store::Reader& r) {
    std::vector<Push> pushes;
    for (const auto& [user, call] : sessions_.all()) {
      if (call.kind == CallKind::direct) continue;  // nothing of the two parties' places changes it
      if (call.kind == CallKind::group) {
        if (!admit_to_group_call(r, user, call.id)) chat::append(pushes, end_session(r, user));
        continue;
      }
      const auto seat = voice_channel_seat(r, user, call.scope, call.id);
      if (!seat) {
        chat::append(pushes, end_session(r, user));
        continue;
      }
      // Whether they may speak follows their rights there, as those change.
      Participant& p = *sessions_.participant(user);
      const bool was_silenced = p.silenced();
      p.may_speak = seat->may_speak;
      chat::append(pushes, silence_changed(r, user, call, was_silenced));
    }
    return pushes;
  });
}

void VoiceService::schedule_sweep() {
  sweep_timer_ = nsp_.scheduler().start_timer(kSweepEvery, [this] {
    chat::deliver(nsp_, sweep());
    schedule_sweep();
  });
}

std::shared_ptr<VoiceService> bind_voice(store::Database& db, realtime::Namespace& nsp, SfuSignalling& signalling,
                                         chat::CallLogGrants& grants, chat::DirectCallJournal& journal,
                                         chat::OnlineCheck online, VoiceOptions options, base::Clock clock) {
  auto service = std::make_shared<VoiceService>(db, nsp, signalling, grants, journal, std::move(online), options,
                                                std::move(clock));
  chat::bind_requests(nsp, service,
                      {
                          {"voice:join", &VoiceService::join_channel},
                          {"voice:leave", &VoiceService::leave_channel},
                          {"voice:mute-state", &VoiceService::channel_media_state},
                          {"voice:screen-share", &VoiceService::channel_screen_share},
                          {"voice:server-channel-users", &VoiceService::channel_users},
                          {"voice:server-mute", &VoiceService::server_mute},
                          {"group:call:join", &VoiceService::join_group},
                          {"group:call:leave", &VoiceService::leave_group},
                          {"group:call:mute-state", &VoiceService::group_media_state},
                          {"group:call:screen-share", &VoiceService::group_screen_share},
                          {"call:initiate", &VoiceService::initiate_call},
                          {"call:answer", &VoiceService::answer_call},
                          {"call:decline", &VoiceService::decline_call},
                          {"call:end", &VoiceService::end_call},
                          {"call:mute-state", &VoiceService::call_media_state},
                          {"call:screen-share", &VoiceService::call_screen_share},
                      });
  // Runs after the socket left the namespace: another live socket of the user (a reconnection,
  // a second window) keeps the call.
  nsp.on_disconnect([&nsp, weak = std::weak_ptr<VoiceService>(service)](realtime::Socket& socket, std::string_view) {
    const auto user = socket.session().user_id;
    const auto live = weak.lock();
    if (live && nsp.sockets_of(user).empty()) chat::deliver(nsp, live->user_gone(user));
  });
  return service;
}

}  // namespace kavro::voice
