#include "voice/call_messages.h"

namespace kavro::voice {

using nlohmann::json;

std::optional<bool> flag(const json& payload, const char* field) {
  if (!payload.is_object()) return std::nullopt;
  const auto found = payload.find(field);
  if (found == payload.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<CallRef> take_media_state(CallSessions& sessions, std::int64_t caller, CallKind kind,
                                        const json& payload) {
  const auto muted = flag(payload, "muted");
  const auto deafened = flag(payload, "deafened");
  const auto call = sessions.call_of(caller);
  Participant* me = sessions.participant(caller);
  if (!muted || !deafened || !call || call->kind != kind || !me) return std::nullopt;
  if (me->muted == *muted && me->deafened == *deafened) return std::nullopt;
  me->muted = *muted;
  me->deafened = *deafened;
  return call;
}

std::optional<CallRef> take_screen_share(CallSessions& sessions, std::int64_t caller, CallKind kind,
                                         const json& payload) {
  const auto sharing = flag(payload, "sharing");
  const auto call = sessions.call_of(caller);
  Participant* me = sessions.participant(caller);
  if (!sharing || !call || call->kind != kind || !me || me->sharing == *sharing) return std::nullopt;
  me->sharing = *sharing;
  return call;
}

const char* reason_of(chat::CallEnd why) {
  switch (why) {
    case chat::CallEnd::kicked:
      return "kicked";
    case chat::CallEnd::banned:
      return "banned";
    case chat::CallEnd::left_server:
      return "left_server";
    case chat::CallEnd::server_deleted:
      return "server_deleted";
    case chat::CallEnd::channel_deleted:
      return "channel_deleted";
    case chat::CallEnd::no_permission:
      return "no_permission";
    case chat::CallEnd::removed_from_group:
      return "removed_from_group";
    case chat::CallEnd::left_group:
      return "left_group";
    case chat::CallEnd::group_deleted:
      break;
  }
  return "group_deleted";
}

chat::Push session_ended(std::int64_t user, const CallRef& call, std::int64_t peer, const char* reason) {
  json payload;
  switch (call.kind) {
    case CallKind::channel:
      payload = {{"kind", "channel"}, {"channelId", call.id}, {"serverId", call.scope}};
      break;
    case CallKind::group:
      payload = {{"kind", "group"}, {"groupId", call.id}};
      break;
    case CallKind::direct:
      payload = {{"kind", "direct"}, {"peerId", peer}};
      break;
  }
  payload["reason"] = reason;
  return to_user(user, "voice:session-ended", std::move(payload));
}

}  // namespace kavro::voice
