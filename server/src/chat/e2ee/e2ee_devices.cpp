#include "chat/e2ee/e2ee_devices.h"

#include <utility>

#include "chat/e2ee/e2ee_rows.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxPlatform = 32;
constexpr std::size_t kMaxDeviceName = 128;

const std::string* short_text(const json& payload, const char* field, std::size_t max) {
  const auto* text = string_field(payload, field);
  return text && text->size() <= max ? text : nullptr;
}

}  // namespace

std::vector<DevicePush> revoke_device_conversations(store::Transaction& tx, std::int64_t user,
                                                    const std::string& device) {
  std::vector<DevicePush> pushes;
  const auto live = tx.query(
      "SELECT id, initiator_id, peer_id, status FROM e2ee_conversations"
      " WHERE status IN ('pending', 'active', 'delete_pending')"
      " AND ((initiator_id = ? AND initiator_device_id = ?) OR (peer_id = ? AND peer_device_id = ?)) ORDER BY id",
      {user, device, user, device});
  for (const auto& row : live) {
    const auto id = row.int64(0);
    tx.exec(
        "UPDATE e2ee_conversations SET status = 'revoked', delete_requested_by = NULL, delete_requested_user = NULL"
        " WHERE id = ?",
        {id});
    const json payload = {{"conversation_id", id}};
    if (row.text(3) == "pending") pushes.push_back({row.int64(2), "", "e2ee:invite:cancelled", payload});
    for (const auto side : {row.int64(1), row.int64(2)})
      pushes.push_back({side, "", "e2ee:conversation:revoked", payload});
  }
  return pushes;
}

E2eeDevices::E2eeDevices(store::Database& db, base::Clock clock) : db_(db), clock_(std::move(clock)) {}

E2eeOutcome E2eeDevices::register_device(const E2eeCaller& caller, const json& payload) {
  if (caller.device_id.empty()) return refuse("device_required");
  if (!payload.is_object()) return refuse("invalid_request");
  const auto key = key_field(payload, "identity_key");
  if (!key) return refuse("invalid_key");
  const auto* platform = short_text(payload, "platform", kMaxPlatform);
  const auto* name = short_text(payload, "device_name", kMaxDeviceName);
  if (!platform || !name) return refuse("invalid_request");
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> E2eeOutcome {
    E2eeReply reply;
    const auto known = device_key(tx, caller.user_id, caller.device_id);
    if (known && *known != *key) {
      reply.pushes = revoke_device_conversations(tx, caller.user_id, caller.device_id);
      tx.exec("DELETE FROM e2ee_devices WHERE user_id = ? AND device_id = ?", {caller.user_id, caller.device_id});
    } else if (!known) {
      const auto count = tx.query_one("SELECT COUNT(*) FROM e2ee_devices WHERE user_id = ?", {caller.user_id});
      if (static_cast<std::size_t>(count->int64(0)) >= kMaxDevicesPerUser) return refuse("too_many_devices");
    }
    tx.exec(
        "INSERT INTO e2ee_devices (user_id, device_id, identity_key, platform, device_name, registered_at)"
        " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, device_id) DO UPDATE SET"
        " platform = excluded.platform, device_name = excluded.device_name",
        {caller.user_id, caller.device_id, *key, *platform, *name, now});
    return reply;
  });
}

}  // namespace kavro::chat
