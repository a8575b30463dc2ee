#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "chat/common/activity_board.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// What "user:updateStatus" may change: either field, or both. Unset fields stay as stored.
struct StatusChange {
  std::optional<std::string> status;
  std::optional<std::string> custom_status;  // trimmed; "" clears
};

// Reads a "user:updateStatus" payload: `status` one of "online", "idle", "dnd", "invisible";
// `custom_status` a string of at most 60 UTF-16 code units once trimmed. The error text otherwise.
std::variant<StatusChange, std::string> parse_status_change(const nlohmann::json& payload);

// The users, other than `user_id` itself, who may see that user's presence: friends, and members
// of a shared server or group. Each once, in rising order.
std::vector<std::int64_t> presence_audience(store::Reader& reader, std::int64_t user_id);

// A user's chosen status and custom status with their audience: read once for every push of a change.
struct StoredPresence {
  std::string status;
  std::optional<std::string> custom_status;
  std::vector<std::int64_t> audience;
};

// Nothing for an account that does not exist.
std::optional<StoredPresence> read_presence(store::Reader& reader, std::int64_t user_id);

// Pushes "presence:update" {userId, online, status, custom_status} with the stored presence of
// `user_id`: as chosen to the user's own sockets, and to its audience with "invisible" (and no
// socket at all) shown as "offline" and no custom status.
void publish_presence(realtime::Namespace& chat, std::int64_t user_id, const StoredPresence& presence);

// Pushes "activity:update" {userId, activity, activities} with what `user_id` shows on `board`:
// to the user's own sockets, and to its audience while the user is seen online (an invisible
// user shows no activity).
void publish_activity(realtime::Namespace& chat, const ActivityBoard& board, std::int64_t user_id,
                      const StoredPresence& presence);

// Answers "user:updateStatus" and "user:updateActivity" on the chat namespace, each limited per
// user, and publishes the presence of a user when its first socket connects and its last one
// goes; a socket's activity goes with it. `db`, `chat` and `board` outlive the namespace's handlers.
void bind_presence(store::Database& db, realtime::Namespace& chat, std::shared_ptr<ActivityBoard> board);

}  // namespace kavro::chat
