#include "chat/presence/presence_service.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/common/user_cards.h"
#include "chat/conversations/group_membership.h"
#include "chat/friends/friendships.h"
#include "chat/presence/activity_payload.h"
#include "chat/servers/server_access.h"
#include "service/rate_limit.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

constexpr std::size_t kCustomStatusMaxUnits = 60;
// Each change is pushed to every friend and every peer in a server or group.
constexpr UserLimit kStatusLimit{20, 60'000};
// The client shares on every change and as a track's position drifts (every few seconds at most).
constexpr UserLimit kActivityLimit{30, 60'000};
constexpr std::array<std::string_view, 4> kChosenStatuses = {"online", "idle", "dnd", "invisible"};

nlohmann::json presence_payload(std::int64_t user_id, bool online, std::string_view status,
                                const std::optional<std::string>& custom_status) {
  return {{"userId", user_id}, {"online", online}, {"status", status}, {"custom_status", custom_status.value_or("")}};
}

std::optional<StoredPresence> stored_presence(store::Database& db, std::int64_t user_id) {
  return db.read([&](store::Reader& r) { return read_presence(r, user_id); });
}

// True when the change was made.
bool update_status(store::Database& db, UserLimiter& limit, realtime::Socket& socket, const realtime::Args& args,
                   const realtime::Ack& ack) {
  if (args.empty()) {
    ack.error("Invalid status.");
    return false;
  }
  auto parsed = parse_status_change(args.front());
  if (auto* error = std::get_if<std::string>(&parsed)) {
    ack.error(*error);
    return false;
  }
  const auto& change = std::get<StatusChange>(parsed);
  const auto user_id = socket.session().user_id;
  if (const auto refusal = limit.attempt(user_id)) {
    ack.error(refusal->error, refusal->code, refusal->retry_after_ms);
    return false;
  }
  const bool found = db.write([&](store::Transaction& tx) {
    if (change.status) {
      if (tx.exec("UPDATE users SET status = ? WHERE id = ?", {*change.status, user_id}).changes == 0) return false;
    }
    if (change.custom_status) {
      const std::optional<std::string> stored =
          change.custom_status->empty() ? std::nullopt : std::optional<std::string>(*change.custom_status);
      if (tx.exec("UPDATE users SET custom_status = ? WHERE id = ?", {stored, user_id}).changes == 0) return false;
    }
    return true;
  });
  if (!found) {
    ack.error("No such account.");
    return false;
  }
  ack(nlohmann::json::object());
  return true;
}

void update_activity(store::Database& db, realtime::Namespace& chat, ActivityBoard& board, UserLimiter& limit,
                     realtime::Socket& socket, const realtime::Args& args, const realtime::Ack& ack) {
  auto parsed = parse_activity_update(args.empty() ? nlohmann::json() : args.front());
  if (auto* error = std::get_if<std::string>(&parsed)) return ack.error("Invalid activity: " + *error + ".");
  const auto user_id = socket.session().user_id;
  if (const auto refusal = limit.attempt(user_id)) {
    return ack.error(refusal->error, refusal->code, refusal->retry_after_ms);
  }
  const bool changed = board.share(user_id, socket.id(), std::get<std::vector<nlohmann::json>>(std::move(parsed)));
  ack(nlohmann::json::object());
  if (!changed) return;
  if (const auto presence = stored_presence(db, user_id)) publish_activity(chat, board, user_id, *presence);
}

}  // namespace

std::variant<StatusChange, std::string> parse_status_change(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::string("Invalid status.");
  StatusChange change;
  if (const auto status = payload.find("status"); status != payload.end()) {
    const auto* text = status->get_ptr<const std::string*>();
    bool known = false;
    for (const auto chosen : kChosenStatuses) known = known || (text && *text == chosen);
    if (!known) return std::string("Invalid status.");
    change.status = *text;
  }
  if (const auto custom = payload.find("custom_status"); custom != payload.end()) {
    const auto* text = custom->get_ptr<const std::string*>();
    if (!text) return std::string("Invalid custom status.");
    const auto trimmed = trim(*text);
    if (utf16_units(trimmed) > kCustomStatusMaxUnits) return std::string("Custom status is too long.");
    if (has_control_characters(trimmed, Lines::one)) {
      return std::string("Custom status cannot contain control characters.");
    }
    change.custom_status = std::string(trimmed);
  }
  if (!change.status && !change.custom_status) return std::string("Invalid status.");
  return change;
}

std::vector<std::int64_t> presence_audience(store::Reader& reader, std::int64_t user_id) {
  auto audience = friend_ids(reader, user_id);
  for (const auto& peers : {server_peers(reader, user_id), group_peers(reader, user_id)}) {
    audience.insert(audience.end(), peers.begin(), peers.end());
  }
  std::sort(audience.begin(), audience.end());
  audience.erase(std::unique(audience.begin(), audience.end()), audience.end());
  return audience;
}

std::optional<StoredPresence> read_presence(store::Reader& r, std::int64_t user_id) {
  const auto row = r.query_one("SELECT status, custom_status FROM users WHERE id = ?", {user_id});
  if (!row) return std::nullopt;
  return StoredPresence{row->text(0), row->optional_text(1), presence_audience(r, user_id)};
}

void publish_presence(realtime::Namespace& chat, std::int64_t user_id, const StoredPresence& presence) {
  const bool connected = !chat.sockets_of(user_id).empty();
  const bool visible = connected && presence.status != "invisible";

  chat.emit_to_user(user_id, "presence:update",
                    realtime::Args{presence_payload(user_id, visible, presence.status, presence.custom_status)});
  if (presence.audience.empty()) return;
  const auto seen = shown_presence(presence.status, presence.custom_status, connected);
  const auto shown = presence_payload(user_id, seen.online, seen.status, seen.custom_status);
  for (const auto viewer : presence.audience) {
    if (viewer != user_id) chat.emit_to_user(viewer, "presence:update", realtime::Args{shown});
  }
}

void publish_activity(realtime::Namespace& chat, const ActivityBoard& board, std::int64_t user_id,
                      const StoredPresence& presence) {
  const auto activities = board.shown(user_id);
  chat.emit_to_user(user_id, "activity:update", realtime::Args{activity_update_payload(user_id, activities)});
  if (presence.audience.empty()) return;
  const bool seen = presence.status != "invisible" && !chat.sockets_of(user_id).empty();
  const auto shown = activity_update_payload(user_id, seen ? activities : nlohmann::json::array());
  for (const auto viewer : presence.audience) {
    if (viewer != user_id) chat.emit_to_user(viewer, "activity:update", realtime::Args{shown});
  }
}

void bind_presence(store::Database& db, realtime::Namespace& chat, std::shared_ptr<ActivityBoard> shared_board) {
  // The handlers share the board with the lookups of the other areas.
  ActivityBoard& board = *shared_board;
  const auto limit =
      std::make_shared<UserLimiter>(kStatusLimit, "You're changing your status too fast.", base::system_clock_ms);
  chat.on("user:updateStatus", [&db, &chat, &board, shared_board, limit](
                                   realtime::Socket& socket, const realtime::Args& args, realtime::Ack ack) {
    if (!update_status(db, *limit, socket, args, ack)) return;
    const auto user_id = socket.session().user_id;
    const auto presence = stored_presence(db, user_id);
    if (!presence) return;
    publish_presence(chat, user_id, *presence);
    // Going invisible hides the activity from others; coming back shows it again.
    if (!board.shown(user_id).empty()) publish_activity(chat, board, user_id, *presence);
  });
  const auto activity_limit =
      std::make_shared<UserLimiter>(kActivityLimit, "You're changing your activity too fast.", base::system_clock_ms);
  chat.on("user:updateActivity", [&db, &chat, &board, activity_limit](realtime::Socket& socket,
                                                                      const realtime::Args& args, realtime::Ack ack) {
    update_activity(db, chat, board, *activity_limit, socket, args, ack);
  });
  chat.on_connect([&db, &chat](realtime::Socket& socket, const nlohmann::json&) {
    const auto user_id = socket.session().user_id;
    if (chat.sockets_of(user_id).size() != 1) return;
    if (const auto presence = stored_presence(db, user_id)) publish_presence(chat, user_id, *presence);
  });
  chat.on_disconnect([&db, &chat, &board](realtime::Socket& socket, std::string_view) {
    const auto user_id = socket.session().user_id;
    const bool last_socket = chat.sockets_of(user_id).empty();
    const bool activity_gone = board.drop(user_id, socket.id());
    if (!last_socket && !activity_gone) return;
    const auto presence = stored_presence(db, user_id);
    if (!presence) return;
    if (last_socket) publish_presence(chat, user_id, *presence);
    if (activity_gone) publish_activity(chat, board, user_id, *presence);
  });
}

}  // namespace kavro::chat
