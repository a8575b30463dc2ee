#include "chat/messages/message_attachments.h"

#include <algorithm>

#include "chat/messages/client_message_ids.h"
#include "chat/messages/message_rows.h"
#include "service/payload.h"

namespace kavro::chat {

using nlohmann::json;

Checked<std::vector<std::int64_t>> media_ids(const json& payload) {
  std::vector<std::int64_t> ids;
  const auto found = payload.find("mediaIds");
  if (found == payload.end() || found->is_null()) return ids;
  if (!found->is_array()) return fail("Invalid attachments.");
  if (found->size() > kMaxAttachments) return fail("A message can carry at most 10 files.");
  for (const auto& item : *found) {
    const auto id = positive_id(item);
    if (!id) return fail("Invalid attachments.");
    if (std::find(ids.begin(), ids.end(), *id) != ids.end()) return fail("A file is attached twice.");
    ids.push_back(*id);
  }
  return ids;
}

Checked<OutgoingMessage> outgoing_message(const json& payload) {
  auto ids = media_ids(payload);
  if (!ids) return ids.failure();
  auto client_id = client_message_id(payload);
  if (!client_id) return client_id.failure();
  OutgoingMessage message{std::move(*ids), {}, std::nullopt, std::move(*client_id)};
  auto text = message_text(payload, !message.media.empty());
  if (!text) return text.failure();
  message.text = std::move(*text);
  if (present(payload, "replyToId")) {
    message.reply_to = positive_id(payload, "replyToId");
    if (!message.reply_to) return fail("Invalid reply.");
  }
  return message;
}

std::optional<Failure> check_attachments(store::Reader& r, std::int64_t caller, const std::vector<std::int64_t>& ids) {
  for (const auto id : ids) {
    // Another user's file reads as missing: its id tells nothing.
    const auto row = r.query_one(
        "SELECT EXISTS (SELECT 1 FROM message_media WHERE media_id = m.id) FROM media m"
        " WHERE m.id = ? AND m.uploader_id = ?",
        {id, caller});
    if (!row) return fail("File not found.");
    if (row->int64(0) != 0) return fail("That file is already attached to a message.");
  }
  return std::nullopt;
}

void attach_media(store::Transaction& tx, std::int64_t message_id, const std::vector<std::int64_t>& ids) {
  for (std::size_t position = 0; position < ids.size(); ++position) {
    tx.exec("INSERT INTO message_media (message_id, media_id, position) VALUES (?, ?, ?)",
            {message_id, ids[position], static_cast<std::int64_t>(position)});
  }
}

std::map<std::int64_t, json> attachments_json(store::Reader& r, const std::string& message_ids) {
  std::map<std::int64_t, json> by_message;
  for (const auto& row : r.query("SELECT mm.message_id, m.id, m.mime_type, m.original_name FROM message_media mm"
                                 " JOIN media m ON m.id = mm.media_id"
                                 " WHERE mm.message_id IN (SELECT value FROM json_each(?))"
                                 " ORDER BY mm.message_id, mm.position",
                                 {message_ids})) {
    by_message[row.int64(0)].push_back(
        {{"media_id", row.int64(1)}, {"media_type", row.text(2)}, {"media_name", row.text(3)}});
  }
  return by_message;
}

}  // namespace kavro::chat
