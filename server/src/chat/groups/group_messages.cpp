#include "chat/groups/group_messages.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "chat/common/payload.h"
#include "chat/groups/group_store.h"
#include "chat/messages/message_attachments.h"
#include "chat/messages/message_rows.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// A group message the caller may act on: its author and its group's members.
struct MemberMessage {
  std::int64_t sender_id = 0;
  std::int64_t group_id = 0;
  std::vector<std::int64_t> audience;
};

// The group of message `id`, when it is a group message at all.
std::optional<std::int64_t> group_of_message(store::Reader& r, std::int64_t id) {
  const auto row = r.query_one("SELECT group_id FROM messages WHERE id = ?", {id});
  return row ? row->optional_int64(0) : std::nullopt;
}

// Messages of groups the caller is not in read as missing.
std::optional<MemberMessage> member_message(store::Reader& r, std::int64_t caller, std::int64_t id) {
  const auto row = r.query_one(
      "SELECT m.sender_id, m.group_id FROM messages m"
      " JOIN group_members gm ON gm.group_id = m.group_id AND gm.user_id = ? WHERE m.id = ?",
      {caller, id});
  if (!row) return std::nullopt;
  return MemberMessage{row->int64(0), row->int64(1), group_member_ids(r, row->int64(1))};
}

json group_rows(store::Reader& r, std::int64_t caller) {
  json rows = json::array();
  for (const auto& row : r.query("SELECT g.id, g.name, g.icon_url, g.creator_id, g.created_at,"
                                 "       (SELECT MAX(created_at) FROM messages WHERE group_id = g.id)"
                                 " FROM chat_groups g JOIN group_members m ON m.group_id = g.id AND m.user_id = ?",
                                 {caller})) {
    rows.push_back({{"type", "group"},
                    {"id", row.int64(0)},
                    {"name", row.text(1)},
                    {"icon_url", json_or_null(row.optional_text(2))},
                    {"creator_id", row.int64(3)},
                    {"created_at", iso_time(row.int64(4))},
                    {"last_message_at", optional_time(row.optional_int64(5))}});
  }
  return rows;
}

// When a row last saw activity: its last message, or for a silent group its creation. The times
// are ISO texts of one width, so they order as texts.
std::string activity_of(const json& row) {
  const auto& last = row.at("last_message_at");
  return last.is_string() ? last.get<std::string>() : row.value("created_at", std::string());
}

}  // namespace

GroupMessages::GroupMessages(store::Database& db, DirectMessages& direct, account::Clock clock, SendLimit limit)
    : db_(db), direct_(direct), clock_(clock), send_limiter_(limit, std::move(clock)) {}

Outcome GroupMessages::list_conversations(std::int64_t caller) {
  auto listed = direct_.list_conversations(caller);
  if (std::holds_alternative<Failure>(listed)) return listed;
  auto& rows = std::get<Reply>(listed).answer["conversations"];
  for (auto& row : db_.read([&](store::Reader& r) { return group_rows(r, caller); })) rows.push_back(std::move(row));
  std::stable_sort(rows.begin(), rows.end(),
                   [](const json& a, const json& b) { return activity_of(a) > activity_of(b); });
  return listed;
}

Outcome GroupMessages::history(std::int64_t caller, const json& payload) {
  if (!payload.is_object() || !present(payload, "groupId")) return direct_.history(caller, payload);
  const auto group_id = positive_id(payload, "groupId");
  if (!group_id) return fail("Invalid conversation.");
  const auto page = history_page(payload);
  if (auto* failure = std::get_if<Failure>(&page)) return std::move(*failure);
  const auto [limit, before] = std::get<HistoryPage>(page);
  return db_.read([&](store::Reader& r) -> Outcome {
    if (!group_of_member(r, *group_id, caller)) return fail("Group not found.");
    return Reply{history_answer(r,
                                r.query("SELECT id, sender_id, content, created_at, edited_at, reply_to_id"
                                        " FROM messages WHERE group_id = ? AND id < ?"
                                        " ORDER BY id DESC LIMIT ?",
                                        {*group_id, before, limit + 1}),
                                limit),
                 {}};
  });
}

Outcome GroupMessages::send(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid message.");
  const auto group_id = positive_id(payload, "groupId");
  if (!group_id) return fail("Invalid group.");
  auto outgoing = outgoing_message(payload);
  if (auto* failure = std::get_if<Failure>(&outgoing)) return std::move(*failure);
  const auto& draft = std::get<OutgoingMessage>(outgoing);
  return db_.write([&](store::Transaction& tx) -> Outcome {
    if (!group_of_member(tx, *group_id, caller)) return fail("Group not found.");
    if (draft.reply_to &&
        !tx.query_one("SELECT 1 FROM messages WHERE id = ? AND group_id = ?", {*draft.reply_to, *group_id})) {
      return fail("The message you reply to is not in this conversation.");
    }
    if (auto refused = check_attachments(tx, caller, draft.media)) return std::move(*refused);
    // Counted only for sends that would go ahead.
    if (auto refused = send_limiter_.attempt(caller)) return std::move(*refused);
    const auto id = tx.exec(
                          "INSERT INTO messages (group_id, sender_id, content, reply_to_id, created_at)"
                          " VALUES (?, ?, ?, ?, ?)",
                          {*group_id, caller, draft.text, draft.reply_to, clock_()})
                        .last_insert_id;
    attach_media(tx, id, draft.media);
    auto message = stored_message_json(tx, id);
    // The sender's other devices get it too; the sending socket has the acknowledgement.
    Push push{group_member_ids(tx, *group_id),
              "group:message:received",
              {{"groupId", *group_id}, {"senderId", caller}, {"message", message}},
              true};
    return Reply{{{"message", std::move(message)}}, {std::move(push)}};
  });
}

Outcome GroupMessages::edit(std::int64_t caller, const json& payload) {
  const auto message_id = payload.is_object() ? positive_id(payload, "messageId") : std::nullopt;
  if (!message_id || !db_.read([&](store::Reader& r) { return group_of_message(r, *message_id).has_value(); })) {
    return direct_.edit(caller, payload);
  }
  auto text = message_text(payload);
  if (auto* failure = std::get_if<Failure>(&text)) return std::move(*failure);
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto own = member_message(tx, caller, *message_id);
    if (!own) return fail("Message not found.");
    if (own->sender_id != caller) return fail("You can only edit your own messages.");
    tx.exec("UPDATE messages SET content = ?, edited_at = ? WHERE id = ?",
            {std::get<std::string>(text), now, *message_id});
    return Reply{
        json::object(),
        {Push{std::move(own->audience),
              "message:edited",
              {{"messageId", *message_id}, {"content", std::get<std::string>(text)}, {"edited_at", iso_time(now)}}}}};
  });
}

Outcome GroupMessages::remove(std::int64_t caller, const json& payload) {
  const auto message_id = payload.is_object() ? positive_id(payload, "messageId") : std::nullopt;
  if (!message_id || !db_.read([&](store::Reader& r) { return group_of_message(r, *message_id).has_value(); })) {
    return direct_.remove(caller, payload);
  }
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto own = member_message(tx, caller, *message_id);
    if (!own) return fail("Message not found.");
    if (own->sender_id != caller) return fail("You can only delete your own messages.");
    tx.exec("DELETE FROM messages WHERE id = ?", {*message_id});
    return Reply{json::object(), {Push{std::move(own->audience), "message:deleted", {{"messageId", *message_id}}}}};
  });
}

Outcome GroupMessages::react(std::int64_t caller, const json& payload, bool add) {
  const auto message_id = payload.is_object() ? positive_id(payload, "messageId") : std::nullopt;
  if (!message_id || !db_.read([&](store::Reader& r) { return group_of_message(r, *message_id).has_value(); })) {
    return direct_.react(caller, payload, add);
  }
  auto reaction = reaction_text(payload);
  if (auto* failure = std::get_if<Failure>(&reaction)) return std::move(*failure);
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto own = member_message(tx, caller, *message_id);
    if (!own) return fail("Message not found.");
    const auto reactions = set_reaction(tx, *message_id, caller, std::get<std::string>(reaction), add, now);
    return Reply{json::object(),
                 {Push{std::move(own->audience),
                       "message:reaction:updated",
                       {{"messageId", *message_id}, {"reactions", reactions}}}}};
  });
}

}  // namespace kavro::chat
