#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/common/call_rights.h"
#include "chat/messages/call_log_grants.h"
#include "chat/messages/direct_call_logs.h"
#include "realtime/namespace.h"
#include "service/online_check.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"
#include "voice/call_sessions.h"
#include "voice/direct_call_service.h"
#include "voice/sfu_signalling.h"

namespace kavro::voice {

struct VoiceOptions {
  // How long a one-to-one call rings before it ends as missed.
  std::chrono::milliseconds ring_timeout{std::chrono::seconds(45)};
};

// The voice service: voice channels of servers and group calls, on the voice socket, and beside
// them the one-to-one calls (DirectCallService), which it holds. The caller is always the
// signed-in user of the socket; every payload comes straight from the network.
//   - A user is in at most one call of any kind; joining another leaves the first (with its leave
//     pushes). Who may join what is call_admission's to say. An accepted join admits the user's
//     media session to the forwarding unit before the request is answered, so an "sfu:offer" that
//     follows it on the socket reaches the call, and one after a refused join reaches nothing.
//   - Occupant lists ({User, is_muted, is_deafened, is_server_muted}) go as "voice:channel-users"
//     to the channel's server members who may see it, after every change; the other occupants
//     hear "voice:user-left" and "voice:screen-share" (never the sharer). A group call's
//     participants hear "group:call:user-joined", "...user-left", "...participants" after a mute
//     change and "...screen-share"; its members hear "...ended" when the last one leaves, and the
//     member whose join started it may log the start (chat::CallLogGrants).
//   - A user leaves with the leave request, when their last voice socket goes, when the unit
//     ends their media session, and when they may no longer be there: the change that takes the
//     place (a kick, a ban, a role or override change, a deleted channel or server, a left or
//     deleted group) says so through chat::CallRights, and the session ends in that same step.
//     Whoever is taken out without asking hears why: "voice:session-ended" {kind: "channel",
//     channelId, serverId | "group", groupId | "direct", peerId; reason} on their voice sockets,
//     the reason one of "kicked", "banned", "left_server", "server_deleted", "channel_deleted",
//     "no_permission", "removed_from_group", "left_group", "group_deleted", "media_failed".
//   - Joining a voice channel needs the view and connect rights there; without the speak right the
//     unit forwards none of the user's audio, as under a server mute, which a member with the mute
//     right gives one ranked below them and which holds in every voice channel of that server
//     until it is lifted. Occupant lists show either as `is_server_muted`.
// Loop thread only.
class VoiceService {
 public:
  VoiceService(store::Database& db, realtime::Namespace& nsp, SfuSignalling& signalling, chat::CallLogGrants& grants,
               chat::DirectCallJournal& journal, chat::OnlineCheck online, VoiceOptions options = {},
               base::Clock clock = base::system_clock_ms);
  VoiceService(const VoiceService&) = delete;
  VoiceService& operator=(const VoiceService&) = delete;

  // {channelId, serverId} -> {channelId, users}
  chat::Outcome join_channel(std::int64_t caller, const nlohmann::json& payload);
  chat::Outcome leave_channel(std::int64_t caller, const nlohmann::json& payload);
  // {muted, deafened}
  chat::Outcome channel_media_state(std::int64_t caller, const nlohmann::json& payload);
  // {sharing}
  chat::Outcome channel_screen_share(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, channelIds} -> {channels: {"<channelId>": [occupant]}}, of the channels the caller may see
  chat::Outcome channel_users(std::int64_t caller, const nlohmann::json& payload);

  // {groupId} -> {created, participants}
  chat::Outcome join_group(std::int64_t caller, const nlohmann::json& payload);
  chat::Outcome leave_group(std::int64_t caller, const nlohmann::json& payload);
  chat::Outcome group_media_state(std::int64_t caller, const nlohmann::json& payload);
  chat::Outcome group_screen_share(std::int64_t caller, const nlohmann::json& payload);

  // {serverId, userId, muted}: a member holding the mute right server-mutes or unmutes a member
  // ranked below them.
  chat::Outcome server_mute(std::int64_t caller, const nlohmann::json& payload);

  // The one way to server-mute or unmute a member of a server. Whoever asks must have been
  // allowed to by the caller of this function.
  chat::Outcome set_server_muted(std::int64_t server_id, std::int64_t user, bool muted);

  // Rights in the scope changed: everyone in a call there who may no longer be in it is taken
  // out for `why`, and whether the others may speak follows their rights as they are now.
  std::vector<chat::Push> rights_changed(const chat::CallScope& scope, chat::CallEnd why);
  // The user's last voice socket is gone: out of any call, and a call that rings for them ends.
  std::vector<chat::Push> user_gone(std::int64_t user);

  const CallSessions& sessions() const { return sessions_; }
  DirectCallService& direct() { return direct_; }
  const DirectCalls& direct_calls() const { return direct_.calls(); }

 private:
  // The mute of a member of the server, stored or lifted, and its effect on their call.
  chat::Outcome store_server_mute(store::Transaction& tx, std::int64_t server_id, std::int64_t user, bool muted);
  // Out of their call, with its leave pushes; with a `reason`, the user is told the session ended.
  std::vector<chat::Push> end_session(store::Reader& reader, std::int64_t user, const char* reason = nullptr);
  std::vector<chat::Push> end_session(std::int64_t user, const char* reason = nullptr);
  // {User, is_muted, is_deafened, is_server_muted} of everyone in the call, in join order.
  nlohmann::json occupants(store::Reader& reader, const CallRef& call);
  std::optional<nlohmann::json> occupant(store::Reader& reader, const Participant& participant);
  // "voice:channel-users" to the channel's viewers and `also`.
  chat::Push channel_users_push(store::Reader& reader, const CallRef& call, std::optional<std::int64_t> also = {});
  void admit_media(std::int64_t user, const CallRef& call, bool silenced);
  // After a change of whether the user in `call` is silenced: the unit's part, the user's
  // "voice:server-muted" and the occupant list, when it changed.
  std::vector<chat::Push> silence_changed(store::Reader& reader, std::int64_t user, const CallRef& call,
                                          bool was_silenced);

  store::Database& db_;
  realtime::Namespace& nsp_;
  SfuSignalling& signalling_;
  chat::CallLogGrants& grants_;
  chat::OnlineCheck online_;
  base::Clock clock_;
  CallSessions sessions_;
  DirectCallService direct_;
  chat::UserLimiter join_limit_;
  chat::UserLimiter change_limit_;
};

// The voice service's requests on the voice namespace, its disconnect handling, and its ear to
// `rights`. Returns the service, which the handlers keep alive; `db`, `nsp`, `signalling`,
// `rights`, `grants` and `journal` outlive them.
std::shared_ptr<VoiceService> bind_voice(store::Database& db, realtime::Namespace& nsp, SfuSignalling& signalling,
                                         chat::CallRights& rights, chat::CallLogGrants& grants,
                                         chat::DirectCallJournal& journal, chat::OnlineCheck online,
                                         VoiceOptions options = {}, base::Clock clock = base::system_clock_ms);

}  // namespace kavro::voice
