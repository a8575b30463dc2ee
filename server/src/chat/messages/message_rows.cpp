#include "chat/messages/message_rows.h"

#include "chat/common/payload.h"
#include "chat/common/text_rules.h"
#include "chat/messages/message_attachments.h"

namespace kavro::chat {

using nlohmann::json;

namespace {
constexpr std::size_t kContentMaxUnits = 5000;
constexpr std::size_t kReactionMaxUnits = 32;
constexpr std::int64_t kMaxReactionKinds = 20;
constexpr std::int64_t kMaxReactionsOfOneUser = 10;
constexpr std::int64_t kMaxPageSize = 100;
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
  json map = json::object();
  for (const auto& row :
       r.query("SELECT reaction, user_id FROM message_reactions WHERE message_id = ? ORDER BY created_at, rowid",
               {message_id})) {
    map[row.text(0)].push_back(row.int64(1));
  }
  return map.empty() ? json(nullptr) : map;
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

// {status, duration} of a call-log message; null for any other.
json call_meta_of(store::Reader& r, std::int64_t message_id) {
  const auto row = r.query_one("SELECT status, duration FROM call_log_messages WHERE message_id = ?", {message_id});
  if (!row) return nullptr;
  return {{"status", row->text(0)}, {"duration", row->int64(1)}};
}

}  // namespace

json message_json(store::Reader& r, const store::Row& row) {
  const auto id = row.int64(0);
  auto media = attachments_json(r, id);
  const bool has_media = !media.empty();
  return {{"id", id},
          {"sender_id", row.int64(1)},
          {"content", row.text(2)},
          {"created_at", iso_time(row.int64(3))},
          {"edited_at", optional_time(row.optional_int64(4))},
          {"reply_to_id", json_or_null(row.optional_int64(5))},
          {"reactions", reactions_of(r, id)},
          {"media", std::move(media)},
          {"has_media", has_media},
          {"call_meta", call_meta_of(r, id)}};
}

json stored_message_json(store::Reader& r, std::int64_t id) {
  const auto row =
      r.query_one("SELECT id, sender_id, content, created_at, edited_at, reply_to_id FROM messages WHERE id = ?", {id});
  return message_json(r, *row);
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
    case ChatKind::channel:
      return {audience(r, c),
              "channel:message:received",
              {{"channelId", c.id}, {"serverId", c.server_id}, {"message", message}},
              true};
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
  json messages = json::array();
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) messages.push_back(message_json(r, *row));
  return {{"messages", messages}, {"hasMore", has_more}};
}

}  // namespace kavro::chat
