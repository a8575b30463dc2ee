#include "chat/e2ee/e2ee_rows.h"

#include <string_view>

#include "realtime/base64.h"

namespace kavro::chat {

std::optional<E2eeConversationRow> e2ee_conversation(store::Reader& r, std::int64_t id, std::int64_t user) {
  const auto row = r.query_one(
      "SELECT id, initiator_id, initiator_device_id, initiator_identity_key, initiator_ephemeral_key, peer_id,"
      " peer_device_id, peer_identity_key, peer_ephemeral_key, status, delete_requested_by, delete_requested_user,"
      " created_at, last_message_at FROM e2ee_conversations WHERE id = ? AND (initiator_id = ? OR peer_id = ?)",
      {id, user, user});
  if (!row) return std::nullopt;
  const auto blob_or_empty = [&](std::size_t column) {
    return row->is_null(column) ? store::Blob{} : row->blob(column);
  };
  return E2eeConversationRow{row->int64(0),    row->int64(1),          row->text(2),           row->blob(3),
                             row->blob(4),     row->int64(5),          row->optional_text(6),  blob_or_empty(7),
                             blob_or_empty(8), row->text(9),           row->optional_text(10), row->optional_int64(11),
                             row->int64(12),   row->optional_int64(13)};
}

std::optional<store::Blob> key_field(const nlohmann::json& payload, const char* field, std::size_t size) {
  const auto found = payload.find(field);
  if (found == payload.end() || !found->is_binary() || found->get_binary().size() != size) return std::nullopt;
  const auto& bytes = found->get_binary();
  return store::Blob(bytes.begin(), bytes.end());
}

std::optional<store::Blob> device_key(store::Reader& r, std::int64_t user, const std::string& device) {
  const auto row =
      r.query_one("SELECT identity_key FROM e2ee_devices WHERE user_id = ? AND device_id = ?", {user, device});
  if (!row) return std::nullopt;
  return row->blob(0);
}

nlohmann::json base64_text(const store::Blob& bytes) {
  return realtime::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kavro::chat
