#include "chat/common/call_rights.h"

#include "service/payload.h"

namespace kavro::chat {
namespace {

std::optional<CallScope> scope(CallScope::Kind kind, std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  return CallScope{kind, *id};
}

}  // namespace

std::optional<CallScope> server_scope(const nlohmann::json& payload) {
  return scope(CallScope::Kind::server, payload.is_object() ? positive_id(payload, "serverId") : std::nullopt);
}

std::optional<CallScope> channel_scope(const nlohmann::json& payload) {
  return scope(CallScope::Kind::channel, payload.is_object() ? positive_id(payload, "channelId") : std::nullopt);
}

std::optional<CallScope> group_scope(const nlohmann::json& payload) {
  return scope(CallScope::Kind::group, payload.is_object() ? positive_id(payload, "groupId") : positive_id(payload));
}

}  // namespace kavro::chat
