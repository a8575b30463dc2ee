#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/conversations/conversation.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// The content of a message that carries only media.
inline constexpr std::string_view kMediaOnlyContent = "\xE2\x80\x8B";

// The `content` of a send or edit: 1..5000 UTF-16 units once trimmed (what the composer allows),
// returned trimmed. A send that attaches files may leave it blank or send the media marker: it is
// stored as the marker.
Checked<std::string> message_text(const nlohmann::json& payload, bool with_media = false);

// The `reaction` of a reaction request: a short non-blank text.
Checked<std::string> reaction_text(const nlohmann::json& payload);

// {emoji: [user ids]} in the order they were added; null without any.
nlohmann::json reactions_of(store::Reader& reader, std::int64_t message_id);

// Why `user` may not add `reaction` to message `message_id`: a message holds at most 20 kinds of
// reaction and at most 10 of one user, since every change pushes all of them to every viewer.
// Nothing when it may, or when the user has that reaction there already.
std::optional<Failure> reaction_refusal(store::Reader& reader, std::int64_t message_id, std::int64_t user,
                                        const std::string& reaction);

// Adds or takes back `user`'s `reaction` on message `message_id`; the message's reactions after
// it, as the reaction push carries them ({} without any).
nlohmann::json set_reaction(store::Transaction& tx, std::int64_t message_id, std::int64_t user,
                            const std::string& reaction, bool add, std::int64_t now);

// Messages as every chat kind answers and pushes them, in the order of `rows`. Each row holds, in
// this order: id, sender_id, content, created_at, edited_at, reply_to_id (the columns of every
// message query). Their reactions, files and call outcomes take one query each for all of them.
nlohmann::json messages_json(store::Reader& reader, const std::vector<store::Row>& rows);

// The message `id` as `messages_json` has it; it must exist.
nlohmann::json stored_message_json(store::Reader& reader, std::int64_t id);

// What a send just stored of a message.
struct NewMessage {
  std::int64_t id = 0;
  std::int64_t sender_id = 0;
  const std::string& content;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> reply_to_id;
  const std::vector<std::int64_t>& media;  // attached in this order
};

// The same record from what was stored, without reading the row back: a new message has no
// reactions, no edit and no call outcome; only its files, when it has any, are read.
nlohmann::json new_message_json(store::Reader& reader, const NewMessage& message);

// The push of a new message to everyone in its conversation but the sending socket, which has the
// acknowledgement: each chat kind has its own event and names its conversation its own way.
Push received_push(store::Reader& reader, const Conversation& conversation, std::int64_t sender,
                   const nlohmann::json& message);

// Which page of history a request asks for: at most `limit` messages older than `before`.
struct HistoryPage {
  std::int64_t limit = 50;
  std::int64_t before = INT64_MAX;
};

// Reads `limit` (1..100, 50 when unset) and `before` (a message id, none when unset).
Checked<HistoryPage> history_page(const nlohmann::json& payload);

// {messages (oldest first), hasMore} from `rows`: the newest `limit + 1` messages older than the
// page's start, newest first, in message-query columns. The extra row tells that more remain.
nlohmann::json history_answer(store::Reader& reader, std::vector<store::Row> rows, std::int64_t limit);

}  // namespace kavro::chat
