#include "chat/messages/message_rows.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "chat/messages/integration_posts.h"
#include "chat/messages/message_attachments.h"
#include "service/payload.h"
#include "service/text_rules.h"

namespace kavro::chat {

using nlohmann::json;

namespace {
constexpr std::size_t kContentMaxUnits = 5000;
constexpr std::size_t kReactionMaxUnits = 32;
constexpr std::int64_t kMaxReactionKinds = 20;
constexpr std::int64_t kMaxReactionsOfOneUser = 10;
constexpr std::int64_t kMaxPageSize = 100;

// The ids of `rows` as a JSON array, for the page queries.
std::string ids_of(const std::vector<store::Row>& rows) {
  json ids = json::array();
  for (const auto& row : rows) ids.push_back(row.int64(0));
  return ids.dump();
}

// {emoji: [user ids]} of each message that has any, in the order they were added.
std::map<std::int64_t, json> reactions_json(store::Reader& r, const std::string& ids) {
  std::map<std::int64_t, json> by_message;
  for (const auto& row : r.query("SELECT message_id, reaction, user_id FROM message_reactions"
                                 " WHERE message_id IN (SELECT value FROM json_each(?)) ORDER BY created_at, rowid",
                                 {ids})) {
    by_message[row.int64(0)][row.text(1)].push_back(row.int64(2));
  }
  return by_message;
}

// {status, duration} of each call-log message.
std::map<std::int64_t, json> call_meta_json(store::Reader& r, const std::string& ids) {
  std::map<std::int64_t, json> by_message;
  for (const auto& row : r.query("SELECT message_id, status, duration FROM call_log_messages"
                                 " WHERE message_id IN (SELECT value FROM json_each(?))",
                                 {ids})) {
    by_message[row.int64(0)] = {{"status", row.text(1)}, {"duration", row.int64(2)}};
  }
  return by_message;
}

json take_or(std::map<std::int64_t, json>& found, std::int64_t id, json otherwise) {
  const auto entry = found.find(id);
  return entry == found.end() ? std::move(otherwise) : std::move(entry->second);
}

}  // namespace

Checked<std::string> message_text(const json& payload, bool with_media) {
  const auto* text = string_field(payload, "content");
  if (!text) return fail("Invalid message.");
  const auto trimmed = trim(*text);
  if (with_media && (trimmed.empty() || trimmed == kMediaOnlyContent)) return std::string(kMediaOnlyContent);
  // A lone media marker is an empty message while no media comes with it.
  if (trimmed.empty() || trimmed == kMediaOnlyContent) return fail("A message cannot be empty.");
  if (utf16_units(trimmed) > kContentMaxUnits) return fail("Messages can be at most 5000 characters.");
  if (has_control_characters(trimmed, Lines::many)) return fail("Messages cannot contain control characters.");
  return std::string(trimmed);
}

Checked<std::string> reaction_text(const json& payload) {
  const auto* reaction = string_field(payload, "reaction");
  if (!reaction || trim(*reaction).empty() || utf16_units(*reaction) > kReactionMaxUnits ||
      has_control_characters(*reaction, Lines::one)) {
    return fail("Invalid reaction.");
  }
  return *reaction;
}

json reactions_of(store::Reader& r, std::int64_t message_id) {
  auto reactions = reactions_json(r, json::array({message_id}).dump());
  return take_or(reactions, message_id, nullptr);
}

std::optional<Failure> reaction_refusal(store::Reader& r, std::int64_t message_id, std::int64_t user,
                                        const std::string& reaction) {
  const auto counts = r.query_one(
      "SELECT COUNT(DISTINCT reaction), COALESCE(SUM(user_id = ?), 0), COALESCE(SUM(user_id = ? AND reaction = ?), 0),"
      " COALESCE(SUM(reaction = ?), 0) FROM message_reactions WHERE message_id = ?",
      {user, user, reaction, reaction, message_id});
  const auto kinds = counts->int64(0);
  const auto of_user = counts->int64(1);
  const bool has_it = counts->int64(2) > 0;
  const bool kind_there = counts->int64(3) > 0;
  if (has_it) return std::nullopt;
  if (of_user >= kMaxReactionsOfOneUser) return fail("You can add at most 10 reactions to one message.");
  if (!kind_there && kinds >= kMaxReactionKinds)
    return fail("This message has as many kinds of reaction as it can hold.");
  return std::nullopt;
}

json set_reaction(store::Transaction& tx, std::int64_t message_id, std::int64_t user, const std::string& reaction,
                  bool add, std::int64_t now) {
  if (add) {
    tx.exec("INSERT OR IGNORE INTO message_reactions (message_id, user_id, reaction, created_at) VALUES (?, ?, ?, ?)",
            {message_id, user, reaction, now});
  } else {
    tx.exec("DELETE FROM message_reactions WHERE message_id = ? AND user_id = ? AND reaction = ?",
            {message_id, user, reaction});
  }
  json reactions = reactions_of(tx, message_id);
  return reactions.is_null() ? json::object() : reactions;
}

namespace {

// What the side tables hold of some messages: their reactions, files and call outcomes, each
// looked up only when asked for.
struct MessageParts {
  std::map<std::int64_t, json> reactions;
  std::map<std::int64_t, json> media;
  std::map<std::int64_t, json> call_meta;
};

MessageParts parts_of(store::Reader& r, const std::string& ids, bool reactions, bool media, bool call_meta) {
  MessageParts parts;
  if (reactions) parts.reactions = reactions_json(r, ids);
  if (media) parts.media = attachments_json(r, ids);
  if (call_meta) parts.call_meta = call_meta_json(r, ids);
  return parts;
}

// The columns of one message, as every message query reads them.
struct MessageColumns {
  std::int64_t id;
  std::int64_t sender_id;
  std::string content;
  std::int64_t created_at;
  std::optional<std::int64_t> edited_at;
  std::optional<std::int64_t> reply_to_id;
};

MessageColumns columns_of(const store::Row& row) {
  return {row.int64(0), row.int64(1), row.text(2), row.int64(3), row.optional_int64(4), row.optional_int64(5)};
}

// One message from its columns and its parts, which it takes.
json message_json(MessageColumns columns, MessageParts& parts) {
  const auto id = columns.id;
  auto files = take_or(parts.media, id, json::array());
  const bool has_media = !files.empty();
  // Put in key order at the end of the object: no pair built first and no search, as a list of
  // pairs did for each of a page's messages.
  json::object_t record;
  const auto put = [&record](const char* key, json value) { record.emplace_hint(record.end(), key, std::move(value)); };
  put("call_meta", take_or(parts.call_meta, id, nullptr));
  put("content", std::move(columns.content));
  put("created_at", iso_time(columns.created_at));
  put("edited_at", optional_time(columns.edited_at));
  put("has_media", has_media);
  put("id", id);
  put("media", std::move(files));
  put("reactions", take_or(parts.reactions, id, nullptr));
  put("reply_to_id", json_or_null(columns.reply_to_id));
  put("sender_id", columns.sender_id);
  return json(std::move(record));
}

}  // namespace

json messages_json(store::Reader& r, const std::vector<store::Row>& rows) {
  json messages = json::array();
  if (rows.empty()) return messages;
  auto parts = parts_of(r, ids_of(rows), true, true, true);
  for (const auto& row : rows) messages.push_back(message_json(columns_of(row), parts));
  return messages;
}

// Mostly a message just sent, which has none of its parts yet: the row says which it has, so that
// a plain send reads one row and nothing else.
json stored_message_json(store::Reader& r, std::int64_t id) {
  const auto row = r.query_one(
      "SELECT id, sender_id, content, created_at, edited_at, reply_to_id,"
      " EXISTS (SELECT 1 FROM message_reactions WHERE message_id = m.id),"
      " EXISTS (SELECT 1 FROM message_media WHERE message_id = m.id),"
      " EXISTS (SELECT 1 FROM call_log_messages WHERE message_id = m.id)"
      " FROM messages m WHERE m.id = ?",
      {id});
  if (!row) throw std::out_of_range("no message " + std::to_string(id));
  const bool reactions = row->int64(6) != 0;
  const bool media = row->int64(7) != 0;
  const bool call_meta = row->int64(8) != 0;
  MessageParts parts;
  if (reactions || media || call_meta) parts = parts_of(r, json::array({id}).dump(), reactions, media, call_meta);
  return message_json(columns_of(*row), parts);
}

json new_message_json(store::Reader& r, const NewMessage& message) {
  MessageParts parts;
  if (!message.media.empty()) parts.media = attachments_json(r, json::array({message.id}).dump());
  return message_json(
      {message.id, message.sender_id, message.content, message.created_at, std::nullopt, message.reply_to_id}, parts);
}

Push received_push(store::Reader& r, const Conversation& c, std::int64_t sender, const json& message) {
  switch (c.kind) {
    case ChatKind::direct:
      return {audience(r, c),
              "message:received",
              {{"senderId", sender}, {"recipientId", c.id}, {"message", message}},
              true};
    case ChatKind::group:
      return {audience(r, c),
              "group:message:received",
              {{"groupId", c.id}, {"senderId", sender}, {"message", message}},
              true};
    case ChatKind::channel: {
      auto push = channel_message_push(r, c.server_id, c.id, message);
      push.except_caller = true;
      return push;
    }
  }
  return {};
}

Checked<HistoryPage> history_page(const json& payload) {
  HistoryPage page;
  if (present(payload, "limit")) {
    const auto given = positive_id(payload, "limit");
    if (!given || *given > kMaxPageSize) return fail("Invalid page size.");
    page.limit = *given;
  }
  if (present(payload, "before")) {
    const auto given = positive_id(payload, "before");
    if (!given) return fail("Invalid request.");
    page.before = *given;
  }
  return page;
}

json history_answer(store::Reader& r, std::vector<store::Row> rows, std::int64_t limit) {
  const bool has_more = static_cast<std::int64_t>(rows.size()) > limit;
  if (has_more) rows.pop_back();
  std::reverse(rows.begin(), rows.end());
  return {{"messages", messages_json(r, rows)}, {"hasMore", has_more}};
}

}  // namespace kavro::chat
