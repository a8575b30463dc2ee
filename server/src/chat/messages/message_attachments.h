#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// The most files one message carries.
inline constexpr std::size_t kMaxAttachments = 10;

// The `mediaIds` of a send: a list of distinct positive ids, at most kMaxAttachments; empty when
// missing or null.
Checked<std::vector<std::int64_t>> media_ids(const nlohmann::json& payload);

// What every chat kind's send carries: its files, its text (trimmed; the media marker when only
// files come), the message it replies to and the id its client chose for it, if any.
struct OutgoingMessage {
  std::vector<std::int64_t> media;
  std::string text;
  std::optional<std::int64_t> reply_to;
  std::optional<std::string> client_id;
};

// Reads `mediaIds`, `content`, `replyToId` and `clientMessageId` of a send.
Checked<OutgoingMessage> outgoing_message(const nlohmann::json& payload);

// Every chat kind's send attaches files in two steps inside its one write transaction:
//   if (auto refused = check_attachments(tx, caller, ids)) return *refused;   // before the insert
//   ... insert the message ...
//   attach_media(tx, message_id, ids);
// A file can be attached only by its uploader, and only to one message.
std::optional<Failure> check_attachments(store::Reader& reader, std::int64_t caller,
                                         const std::vector<std::int64_t>& ids);
void attach_media(store::Transaction& tx, std::int64_t message_id, const std::vector<std::int64_t>& ids);

// [{media_id, media_type, media_name}] of each message that has any, in the order they were sent,
// by message id. `message_ids` is a JSON array of the ids: one query for a whole page.
std::map<std::int64_t, nlohmann::json> attachments_json(store::Reader& reader, const std::string& message_ids);

}  // namespace kavro::chat
