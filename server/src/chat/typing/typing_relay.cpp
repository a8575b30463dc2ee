#include "chat/typing/typing_relay.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chat/common/payload.h"
#include "chat/common/rate_limit.h"
#include "chat/common/request_binding.h"
#include "chat/groups/group_store.h"
#include "chat/servers/server_access.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// Who hears the caller type in that conversation, the caller left out; nothing when the caller
// has no place there. Unknown and foreign conversations read the same.
std::optional<std::vector<std::int64_t>> audience(store::Reader& r, std::int64_t caller, const std::string& type,
                                                  std::int64_t target) {
  std::vector<std::int64_t> users;
  if (type == "dm") {
    if (target == caller || !r.query_one("SELECT 1 FROM users WHERE id = ?", {target})) return std::nullopt;
    users = {target};
  } else if (type == "group") {
    if (!group_of_member(r, target, caller)) return std::nullopt;
    users = group_member_ids(r, target);
  } else {
    // Only text channels have a composer, and only a member who may post there is writing.
    const auto server = r.query_one("SELECT server_id FROM channels WHERE id = ? AND type = 'text'", {target});
    if (!server || !can_view_channel(r, caller, target) ||
        !has_server_permission(r, server->int64(0), caller, permission::send_messages)) {
      return std::nullopt;
    }
    users = channel_viewers(r, target);
  }
  std::erase(users, caller);
  return users;
}

}  // namespace

TypingRelay::TypingRelay(store::Database& db, account::Clock clock, TypingLimit limit)
    : db_(db), limiter_(limit.notices, limit.window_ms, std::move(clock)) {}

Outcome TypingRelay::notice(std::int64_t caller, const json& payload, bool typing) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto* type = string_field(payload, "type");
  if (!type || (*type != "dm" && *type != "group" && *type != "channel")) return fail("Invalid conversation.");
  const auto target = positive_id(payload, "targetId");
  if (!target) return fail("Invalid conversation.");
  auto users = db_.read([&](store::Reader& r) { return audience(r, caller, *type, *target); });
  if (!users) return fail("Conversation not found.");
  // Counted only for notices that would be relayed.
  if (auto refusal = rate_limited(limiter_, caller, "Too many typing notices.")) return std::move(*refusal);
  // A direct chat is the caller's conversation as its partner knows it.
  const auto shown_target = *type == "dm" ? caller : *target;
  Push push{std::move(*users),
            "typing:update",
            {{"userId", caller}, {"typing", typing}, {"targetId", shown_target}, {"type", *type}}};
  return Reply{json::object(), {std::move(push)}};
}

void bind_typing(store::Database& db, realtime::Namespace& chat) {
  auto relay = std::make_shared<TypingRelay>(db);
  bind_request(chat, "typing:start",
               [relay](std::int64_t caller, const json& p) { return relay->notice(caller, p, true); });
  bind_request(chat, "typing:stop",
               [relay](std::int64_t caller, const json& p) { return relay->notice(caller, p, false); });
}

}  // namespace kavro::chat
