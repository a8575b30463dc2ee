#include "chat/typing/typing_relay.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chat/conversations/conversation.h"
#include "chat/friends/friendships.h"
#include "service/payload.h"
#include "service/rate_limit.h"
#include "service/request_binding.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// The kinds of conversation a notice names, by the names the client gives them.
constexpr std::pair<const char*, ChatKind> kKinds[] = {
    {"dm", ChatKind::direct}, {"group", ChatKind::group}, {"channel", ChatKind::channel}};

std::optional<ChatKind> kind_named(const std::string* name) {
  for (const auto& [text, kind] : kKinds) {
    if (name && *name == text) return kind;
  }
  return std::nullopt;
}

// Who hears the caller type in that conversation, the caller left out; nothing when the caller
// has no place there, may not write to that user, or in a channel may not post (only text channels
// have a composer). Unknown and foreign conversations read the same.
std::optional<std::vector<std::int64_t>> audience_of(store::Reader& r, std::int64_t caller, ChatKind kind,
                                                     std::int64_t target) {
  const auto conversation = find_conversation(r, caller, kind, target);
  if (!conversation || !holds(conversation->rights, permission::send_messages)) return std::nullopt;
  if (kind == ChatKind::direct && !accepts_direct_messages(r, target, caller)) return std::nullopt;
  auto users = audience(r, *conversation);
  std::erase(users, caller);
  return users;
}

}  // namespace

TypingRelay::TypingRelay(store::Database& db, base::Clock clock, TypingLimit limit)
    : db_(db), limiter_(limit.notices, limit.window_ms, std::move(clock)) {}

Outcome TypingRelay::notice(std::int64_t caller, const json& payload, bool typing) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto* type = string_field(payload, "type");
  const auto kind = kind_named(type);
  const auto target = positive_id(payload, "targetId");
  if (!kind || !target) return fail("Invalid conversation.");
  auto users = db_.read([&](store::Reader& r) { return audience_of(r, caller, *kind, *target); });
  if (!users) return fail("Conversation not found.");
  // Counted only for notices that would be relayed.
  if (auto refusal = rate_limited(limiter_, caller, "Too many typing notices.")) return std::move(*refusal);
  // A direct chat is the caller's conversation as its partner knows it.
  const auto shown_target = *kind == ChatKind::direct ? caller : *target;
  Push push{std::move(*users),
            "typing:update",
            {{"userId", caller}, {"typing", typing}, {"targetId", shown_target}, {"type", *type}}};
  return Reply{json::object(), {std::move(push)}};
}

void bind_typing(store::Database& db, realtime::Namespace& chat) {
  const auto relay = std::make_shared<TypingRelay>(db);
  for (const bool typing : {true, false}) {
    bind_request(chat, typing ? "typing:start" : "typing:stop",
                 [relay, typing](std::int64_t caller, const json& p) { return relay->notice(caller, p, typing); });
  }
}

}  // namespace kavro::chat
