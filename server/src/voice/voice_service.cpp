#include "voice/voice_service.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "chat/common/user_cards.h"
#include "chat/conversations/group_membership.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "voice/call_admission.h"
#include "voice/call_messages.h"

namespace kavro::voice {
namespace {

using chat::Outcome;
using chat::Push;
using chat::Reply;
using nlohmann::json;

constexpr std::size_t kMaxAskedChannels = 500;
// Joins push to a whole server or group, and media changes too.
constexpr chat::UserLimit kJoinLimit{10, 10'000};
constexpr chat::UserLimit kChangeLimit{30, 10'000};

std::vector<std::int64_t> others(std::vector<std::int64_t> users, std::int64_t except) {
  std::erase(users, except);
  return users;
}

Reply nothing() { return Reply{}; }

}  // namespace

VoiceService::VoiceService(store::Database& db, realtime::Namespace& nsp, SfuSignalling& signalling,
                           chat::CallLogGrants& grants, chat::DirectCallJournal& journal, chat::OnlineCheck online,
                           VoiceOptions options, base::Clock clock)
    : db_(db),
      nsp_(nsp),
      signalling_(signalling),
      grants_(grants),
      online_(std::move(online)),
      clock_(clock),
      direct_(db, nsp, sessions_, signalling, journal,
              std::chrono::duration_cast<std::chrono::milliseconds>(options.ring_timeout), clock,
              [this](store::Reader& r, std::int64_t user) { return end_session(r, user); }),
      join_limit_(kJoinLimit, "You're switching calls too fast. Try again in a moment.", clock),
      change_limit_(kChangeLimit, "Slow down a little.", clock) {
  signalling_.on_session_closed([this](sfu::UserId user) { chat::deliver(nsp_, end_session(user, "media_failed")); });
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

std::vector<Push> VoiceService::end_session(std::int64_t user, const char* reason) {
  return db_.read([&](store::Reader& r) { return end_session(r, user, reason); });
}

std::vector<Push> VoiceService::end_session(store::Reader& r, std::int64_t user, const char* reason) {
  if (const auto in = sessions_.call_of(user); in && in->kind == CallKind::direct) return direct_.hang_up(user, reason);
  const auto call = sessions_.remove(user);
  if (!call) return {};
  signalling_.release(user);
  const auto left = sessions_.users_in(*call);
  std::vector<Push> pushes;
  if (call->kind == CallKind::channel) {
    // The leave comes first, so that it reaches the others before any track of a new call.
    pushes = {{left, "voice:user-left", {{"channelId", call->id}, {"userId", user}}},
              channel_users_push(r, *call, user)};
    if (reason) pushes.push_back(session_ended(user, *call, 0, reason));
    return pushes;
  }
  pushes.push_back({left, "group:call:user-left", {{"groupId", call->id}, {"userId", user}}});
  if (reason) pushes.push_back(session_ended(user, *call, 0, reason));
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
  const auto call = take_media_state(sessions_, caller, CallKind::channel, payload);
  if (!call) return nothing();
  // Flooded changes still take effect; the next list that goes out carries them.
  if (change_limit_.attempt(caller)) return nothing();
  return Reply{json::object(), {db_.read([&](store::Reader& r) { return channel_users_push(r, *call); })}};
}

Outcome VoiceService::channel_screen_share(std::int64_t caller, const json& payload) {
  const auto call = take_screen_share(sessions_, caller, CallKind::channel, payload);
  if (!call) return nothing();
  return Reply{json::object(),
               {{others(sessions_.users_in(*call), caller),
                 "voice:screen-share",
                 {{"channelId", call->id}, {"userId", caller}, {"sharing", sessions_.participant(caller)->sharing}}}}};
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
  const auto call = take_media_state(sessions_, caller, CallKind::group, payload);
  if (!call || change_limit_.attempt(caller)) return nothing();
  return Reply{
      json::object(),
      {{sessions_.users_in(*call),
        "group:call:participants",
        {{"groupId", call->id}, {"participants", db_.read([&](store::Reader& r) { return occupants(r, *call); })}}}}};
}

Outcome VoiceService::group_screen_share(std::int64_t caller, const json& payload) {
  const auto call = take_screen_share(sessions_, caller, CallKind::group, payload);
  if (!call) return nothing();
  return Reply{json::object(),
               {{others(sessions_.users_in(*call), caller),
                 "group:call:screen-share",
                 {{"groupId", call->id}, {"userId", caller}, {"sharing", sessions_.participant(caller)->sharing}}}}};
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
  chat::append(pushes, direct_.user_gone(user));
  return pushes;
}

std::vector<Push> VoiceService::rights_changed(const chat::CallScope& scope, chat::CallEnd why) {
  return db_.read([&](store::Reader& r) {
    std::vector<Push> pushes;
    for (const auto& [user, call] : sessions_.all()) {
      if (scope.kind == chat::CallScope::Kind::group) {
        if (call.kind == CallKind::group && call.id == scope.id && !admit_to_group_call(r, user, call.id)) {
          chat::append(pushes, end_session(r, user, reason_of(why)));
        }
        continue;
      }
      const bool in_scope = scope.kind == chat::CallScope::Kind::server ? call.scope == scope.id : call.id == scope.id;
      if (call.kind != CallKind::channel || !in_scope) continue;
      const auto seat = voice_channel_seat(r, user, call.scope, call.id);
      if (!seat) {
        chat::append(pushes, end_session(r, user, reason_of(why)));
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

std::shared_ptr<VoiceService> bind_voice(store::Database& db, realtime::Namespace& nsp, SfuSignalling& signalling,
                                         chat::CallRights& rights, chat::CallLogGrants& grants,
                                         chat::DirectCallJournal& journal, chat::OnlineCheck online,
                                         VoiceOptions options, base::Clock clock) {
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
                      });
  // The one-to-one calls live as long as the service that holds them.
  chat::bind_requests(nsp, std::shared_ptr<DirectCallService>(service, &service->direct()),
                      {
                          {"call:initiate", &DirectCallService::initiate},
                          {"call:answer", &DirectCallService::answer},
                          {"call:decline", &DirectCallService::decline},
                          {"call:end", &DirectCallService::end},
                          {"call:mute-state", &DirectCallService::media_state},
                          {"call:screen-share", &DirectCallService::screen_share},
                      });
  // Runs after the socket left the namespace: another live socket of the user (a reconnection,
  // a second window) keeps the call.
  nsp.on_disconnect([&nsp, weak = std::weak_ptr<VoiceService>(service)](realtime::Socket& socket, std::string_view) {
    const auto user = socket.session().user_id;
    const auto live = weak.lock();
    if (live && nsp.sockets_of(user).empty()) chat::deliver(nsp, live->user_gone(user));
  });
  rights.listen([&nsp, weak = std::weak_ptr<VoiceService>(service)](const chat::CallScope& scope, chat::CallEnd why) {
    if (const auto live = weak.lock()) chat::deliver(nsp, live->rights_changed(scope, why));
  });
  return service;
}

}  // namespace kavro::voice
