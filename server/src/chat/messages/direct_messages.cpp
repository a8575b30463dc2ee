#include "chat/messages/direct_messages.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>

#include "chat/common/payload.h"
#include "chat/common/request_binding.h"
#include "chat/friends/friendships.h"
#include "chat/messages/message_attachments.h"
#include "chat/messages/message_rows.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// The two parties of a direct conversation, lower id first: the key of its messages.
std::pair<std::int64_t, std::int64_t> parties(std::int64_t a, std::int64_t b) {
  return {std::min(a, b), std::max(a, b)};
}

// A direct message the caller is a party of: its author and the two parties. Messages of other
// conversations read as missing, so their ids tell nothing.
struct OwnMessage {
  std::int64_t sender_id = 0;
  std::int64_t low = 0;
  std::int64_t high = 0;
};

std::optional<OwnMessage> own_message(store::Reader& r, std::int64_t caller, std::int64_t message_id) {
  const auto row =
      r.query_one("SELECT sender_id, dm_low, dm_high FROM messages WHERE id = ? AND (dm_low = ? OR dm_high = ?)",
                  {message_id, caller, caller});
  if (!row) return std::nullopt;
  return OwnMessage{row->int64(0), row->int64(1), row->int64(2)};
}

bool user_exists(store::Reader& r, std::int64_t user_id) {
  return r.query_one("SELECT 1 FROM users WHERE id = ?", {user_id}).has_value();
}

// A user without a settings row keeps the default, which lets anyone write.
bool accepts_messages_from(store::Reader& r, std::int64_t recipient, std::int64_t sender) {
  const auto setting = r.query_one("SELECT allow_dm_without_friend FROM user_settings WHERE user_id = ?", {recipient});
  if (!setting || setting->int64(0) != 0) return true;
  return are_friends(r, recipient, sender);
}

}  // namespace

DirectMessages::DirectMessages(store::Database& db, account::Clock clock, SendLimit limit)
    : db_(db), clock_(clock), send_limiter_(limit, std::move(clock)) {}

Outcome DirectMessages::list_conversations(std::int64_t caller) {
  return db_.read([&](store::Reader& r) -> Outcome {
    json rows = json::array();
    const auto found = r.query(
        "SELECT c.partner, u.username, u.display_name, u.avatar_url, c.last_at FROM ("
        "  SELECT CASE WHEN dm_low = ? THEN dm_high ELSE dm_low END AS partner,"
        "         MAX(id) AS last_id, MAX(created_at) AS last_at"
        "  FROM messages WHERE dm_low = ? OR dm_high = ? GROUP BY partner"
        ") c JOIN users u ON u.id = c.partner"
        " LEFT JOIN hidden_conversations h ON h.user_id = ? AND h.other_user_id = c.partner"
        " WHERE h.hidden_up_to IS NULL OR c.last_id > h.hidden_up_to"
        " ORDER BY c.last_id DESC",
        {caller, caller, caller, caller});
    for (const auto& row : found) {
      rows.push_back({{"type", "dm"},
                      {"id", row.int64(0)},
                      {"other_user_id", row.int64(0)},
                      {"username", row.text(1)},
                      {"display_name", json_or_null(row.optional_text(2))},
                      {"avatar_url", json_or_null(row.optional_text(3))},
                      {"last_message_at", iso_time(row.int64(4))}});
    }
    return Reply{{{"conversations", rows}}, {}};
  });
}

Outcome DirectMessages::history(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto partner = positive_id(payload, "recipientId");
  if (!partner || *partner == caller) return fail("Invalid conversation.");
  const auto page = history_page(payload);
  if (auto* failure = std::get_if<Failure>(&page)) return std::move(*failure);
  const auto [limit, before] = std::get<HistoryPage>(page);
  const auto [low, high] = parties(caller, *partner);
  return db_.read([&](store::Reader& r) -> Outcome {
    return Reply{history_answer(r,
                                r.query("SELECT id, sender_id, content, created_at, edited_at, reply_to_id"
                                        " FROM messages WHERE dm_low = ? AND dm_high = ? AND id < ?"
                                        " ORDER BY id DESC LIMIT ?",
                                        {low, high, before, limit + 1}),
                                limit),
                 {}};
  });
}

Outcome DirectMessages::send(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid message.");
  const auto recipient = positive_id(payload, "recipientId");
  if (!recipient) return fail("Invalid recipient.");
  if (*recipient == caller) return fail("You cannot message yourself.");
  auto outgoing = outgoing_message(payload);
  if (auto* failure = std::get_if<Failure>(&outgoing)) return std::move(*failure);
  const auto& draft = std::get<OutgoingMessage>(outgoing);
  const auto [low, high] = parties(caller, *recipient);

  struct Sent {
    std::optional<Failure> failure;
    json message;
  };
  auto sent = db_.write([&](store::Transaction& tx) {
    Sent result;
    if (!user_exists(tx, *recipient)) {
      result.failure = fail("User not found.");
      return result;
    }
    if (!accepts_messages_from(tx, *recipient, caller)) {
      result.failure = fail("This user only accepts messages from friends.");
      return result;
    }
    if (draft.reply_to && !tx.query_one("SELECT 1 FROM messages WHERE id = ? AND dm_low = ? AND dm_high = ?",
                                        {*draft.reply_to, low, high})) {
      result.failure = fail("The message you reply to is not in this conversation.");
      return result;
    }
    if ((result.failure = check_attachments(tx, caller, draft.media))) return result;
    // Counted only for sends that would go ahead.
    if ((result.failure = send_limiter_.attempt(caller))) return result;
    const auto id = tx.exec(
                          "INSERT INTO messages (dm_low, dm_high, sender_id, content, reply_to_id, created_at)"
                          " VALUES (?, ?, ?, ?, ?, ?)",
                          {low, high, caller, draft.text, draft.reply_to, clock_()})
                        .last_insert_id;
    attach_media(tx, id, draft.media);
    result.message = stored_message_json(tx, id);
    return result;
  });
  if (sent.failure) return std::move(*sent.failure);
  Push push{{*recipient, caller},
            "message:received",
            {{"senderId", caller}, {"recipientId", *recipient}, {"message", sent.message}},
            true};
  return Reply{{{"message", sent.message}}, {std::move(push)}};
}

Outcome DirectMessages::edit(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto message_id = positive_id(payload, "messageId");
  if (!message_id) return fail("Invalid message.");
  auto text = message_text(payload);
  if (auto* failure = std::get_if<Failure>(&text)) return std::move(*failure);
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto own = own_message(tx, caller, *message_id);
    if (!own) return fail("Message not found.");
    if (own->sender_id != caller) return fail("You can only edit your own messages.");
    tx.exec("UPDATE messages SET content = ?, edited_at = ? WHERE id = ?",
            {std::get<std::string>(text), now, *message_id});
    Push push{{own->low, own->high},
              "message:edited",
              {{"messageId", *message_id}, {"content", std::get<std::string>(text)}, {"edited_at", iso_time(now)}}};
    return Reply{json::object(), {std::move(push)}};
  });
}

Outcome DirectMessages::remove(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto message_id = positive_id(payload, "messageId");
  if (!message_id) return fail("Invalid message.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto own = own_message(tx, caller, *message_id);
    if (!own) return fail("Message not found.");
    if (own->sender_id != caller) return fail("You can only delete your own messages.");
    tx.exec("DELETE FROM messages WHERE id = ?", {*message_id});
    return Reply{json::object(), {Push{{own->low, own->high}, "message:deleted", {{"messageId", *message_id}}}}};
  });
}

Outcome DirectMessages::react(std::int64_t caller, const json& payload, bool add) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto message_id = positive_id(payload, "messageId");
  if (!message_id) return fail("Invalid message.");
  auto reaction = reaction_text(payload);
  if (auto* failure = std::get_if<Failure>(&reaction)) return std::move(*failure);
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto own = own_message(tx, caller, *message_id);
    if (!own) return fail("Message not found.");
    const auto reactions = set_reaction(tx, *message_id, caller, std::get<std::string>(reaction), add, now);
    return Reply{json::object(),
                 {Push{{own->low, own->high},
                       "message:reaction:updated",
                       {{"messageId", *message_id}, {"reactions", reactions}}}}};
  });
}

Outcome DirectMessages::hide(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto other = positive_id(payload, "otherUserId");
  if (!other || *other == caller) return fail("Invalid conversation.");
  const auto [low, high] = parties(caller, *other);
  db_.write([&](store::Transaction& tx) {
    if (!user_exists(tx, *other)) return;
    const auto last =
        tx.query_one("SELECT COALESCE(MAX(id), 0) FROM messages WHERE dm_low = ? AND dm_high = ?", {low, high});
    tx.exec(
        "INSERT INTO hidden_conversations (user_id, other_user_id, hidden_up_to) VALUES (?, ?, ?)"
        " ON CONFLICT (user_id, other_user_id) DO UPDATE SET hidden_up_to = excluded.hidden_up_to",
        {caller, *other, last->int64(0)});
  });
  return Reply{};
}

std::shared_ptr<DirectMessages> bind_direct_messages(store::Database& db, realtime::Namespace& chat) {
  auto service = std::make_shared<DirectMessages>(db);
  bind_request(chat, "conversations:list",
               [service](std::int64_t caller, const json&) { return service->list_conversations(caller); });
  bind_request(chat, "messages:history",
               [service](std::int64_t caller, const json& p) { return service->history(caller, p); });
  bind_stored_request(chat, db, "message:send",
                      [service](std::int64_t caller, const json& p) { return service->send(caller, p); });
  bind_request(chat, "message:edit",
               [service](std::int64_t caller, const json& p) { return service->edit(caller, p); });
  bind_request(chat, "message:delete",
               [service](std::int64_t caller, const json& p) { return service->remove(caller, p); });
  bind_request(chat, "message:reaction:add",
               [service](std::int64_t caller, const json& p) { return service->react(caller, p, true); });
  bind_request(chat, "message:reaction:remove",
               [service](std::int64_t caller, const json& p) { return service->react(caller, p, false); });
  bind_request(chat, "conversation:hide",
               [service](std::int64_t caller, const json& p) { return service->hide(caller, p); });
  return service;
}

}  // namespace kavro::chat
