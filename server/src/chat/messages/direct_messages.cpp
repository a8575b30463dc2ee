#include "chat/messages/direct_messages.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>

#include "chat/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kContentMaxUnits = 4000;
constexpr std::size_t kReactionMaxUnits = 32;
constexpr std::int64_t kDefaultPageSize = 50;
constexpr std::int64_t kMaxPageSize = 100;
// The content of a message that carries only media.
constexpr std::string_view kMediaOnlyContent = "\xE2\x80\x8B";

Failure fail(std::string text) { return Failure{std::move(text), {}, std::nullopt}; }

// A positive integer field; nothing when missing, null, of another type or out of range.
std::optional<std::int64_t> positive_id(const json& payload, const char* field) {
  const auto found = payload.find(field);
  if (found == payload.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value == 0 || value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer() && found->get<std::int64_t>() > 0) return found->get<std::int64_t>();
  return std::nullopt;
}

bool present(const json& payload, const char* field) {
  const auto found = payload.find(field);
  return found != payload.end() && !found->is_null();
}

// Message text: 1..4000 UTF-16 units once trimmed. The error text otherwise.
std::variant<std::string, Failure> message_text(const json& payload) {
  const auto found = payload.find("content");
  const auto* text = found == payload.end() ? nullptr : found->get_ptr<const std::string*>();
  if (!text) return fail("Invalid message.");
  const auto trimmed = trim(*text);
  // A lone media marker is an empty message while no media comes with it.
  if (trimmed.empty() || trimmed == kMediaOnlyContent) return fail("A message cannot be empty.");
  if (utf16_units(trimmed) > kContentMaxUnits) return fail("Messages can be at most 4000 characters.");
  return std::string(trimmed);
}

std::string iso_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(text, length) + millis;
}

json optional_time(const std::optional<std::int64_t>& ms) { return ms ? json(iso_time(*ms)) : json(nullptr); }

// The two parties of a direct conversation, lower id first: the key of its messages.
std::pair<std::int64_t, std::int64_t> parties(std::int64_t a, std::int64_t b) {
  return {std::min(a, b), std::max(a, b)};
}

// {emoji: [user ids]} in the order they were added; null without any.
json reactions_of(store::Reader& r, std::int64_t message_id) {
  json map = json::object();
  for (const auto& row :
       r.query("SELECT reaction, user_id FROM message_reactions WHERE message_id = ? ORDER BY created_at, rowid",
               {message_id})) {
    map[row.text(0)].push_back(row.int64(1));
  }
  return map.empty() ? json(nullptr) : map;
}

json message_json(store::Reader& r, const store::Row& row) {
  const auto id = row.int64(0);
  return {{"id", id},
          {"sender_id", row.int64(1)},
          {"content", row.text(2)},
          {"created_at", iso_time(row.int64(3))},
          {"edited_at", optional_time(row.optional_int64(4))},
          {"reply_to_id", row.optional_int64(5) ? json(*row.optional_int64(5)) : json(nullptr)},
          {"reactions", reactions_of(r, id)},
          {"media", json::array()},
          {"has_media", false},
          {"call_meta", nullptr}};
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

}  // namespace

DirectMessages::DirectMessages(store::Database& db, account::Clock clock, SendLimit limit)
    : db_(db), clock_(clock), send_limiter_(limit.messages, limit.window_ms, std::move(clock)) {}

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
                      {"display_name", row.optional_text(2) ? json(*row.optional_text(2)) : json(nullptr)},
                      {"avatar_url", row.optional_text(3) ? json(*row.optional_text(3)) : json(nullptr)},
                      {"last_message_at", iso_time(row.int64(4))}});
    }
    return Reply{{{"conversations", rows}}, {}};
  });
}

Outcome DirectMessages::history(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto partner = positive_id(payload, "recipientId");
  if (!partner || *partner == caller) return fail("Invalid conversation.");
  std::int64_t limit = kDefaultPageSize;
  if (present(payload, "limit")) {
    const auto given = positive_id(payload, "limit");
    if (!given || *given > kMaxPageSize) return fail("Invalid page size.");
    limit = *given;
  }
  std::int64_t before = INT64_MAX;
  if (present(payload, "before")) {
    const auto given = positive_id(payload, "before");
    if (!given) return fail("Invalid request.");
    before = *given;
  }
  const auto [low, high] = parties(caller, *partner);
  return db_.read([&](store::Reader& r) -> Outcome {
    // One more than asked tells whether older messages remain.
    auto rows = r.query(
        "SELECT id, sender_id, content, created_at, edited_at, reply_to_id FROM messages"
        " WHERE dm_low = ? AND dm_high = ? AND id < ? ORDER BY id DESC LIMIT ?",
        {low, high, before, limit + 1});
    const bool has_more = static_cast<std::int64_t>(rows.size()) > limit;
    if (has_more) rows.pop_back();
    json messages = json::array();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) messages.push_back(message_json(r, *row));
    return Reply{{{"messages", messages}, {"hasMore", has_more}}, {}};
  });
}

Outcome DirectMessages::send(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid message.");
  const auto recipient = positive_id(payload, "recipientId");
  if (!recipient) return fail("Invalid recipient.");
  if (*recipient == caller) return fail("You cannot message yourself.");
  auto text = message_text(payload);
  if (auto* failure = std::get_if<Failure>(&text)) return std::move(*failure);
  std::optional<std::int64_t> reply_to;
  if (present(payload, "replyToId")) {
    reply_to = positive_id(payload, "replyToId");
    if (!reply_to) return fail("Invalid reply.");
  }
  if (const auto media = payload.find("mediaIds"); media != payload.end() && !media->is_null()) {
    if (!media->is_array()) return fail("Invalid attachments.");
    if (!media->empty()) return fail("Attachments are not supported yet.");
  }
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
    if (reply_to &&
        !tx.query_one("SELECT 1 FROM messages WHERE id = ? AND dm_low = ? AND dm_high = ?", {*reply_to, low, high})) {
      result.failure = fail("The message you reply to is not in this conversation.");
      return result;
    }
    // Counted only for sends that would go ahead.
    if (const auto wait = send_limiter_.attempt(std::to_string(caller))) {
      result.failure = Failure{"You're sending messages too fast.", "rate_limit", *wait};
      return result;
    }
    const auto id = tx.exec(
                          "INSERT INTO messages (dm_low, dm_high, sender_id, content, reply_to_id, created_at)"
                          " VALUES (?, ?, ?, ?, ?, ?)",
                          {low, high, caller, std::get<std::string>(text), reply_to, clock_()})
                        .last_insert_id;
    const auto row = tx.query_one(
        "SELECT id, sender_id, content, created_at, edited_at, reply_to_id FROM messages WHERE id = ?", {id});
    result.message = message_json(tx, *row);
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
  const auto found = payload.find("reaction");
  const auto* reaction = found == payload.end() ? nullptr : found->get_ptr<const std::string*>();
  if (!reaction || trim(*reaction).empty() || utf16_units(*reaction) > kReactionMaxUnits) {
    return fail("Invalid reaction.");
  }
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto own = own_message(tx, caller, *message_id);
    if (!own) return fail("Message not found.");
    if (add) {
      tx.exec("INSERT OR IGNORE INTO message_reactions (message_id, user_id, reaction, created_at) VALUES (?, ?, ?, ?)",
              {*message_id, caller, *reaction, now});
    } else {
      tx.exec("DELETE FROM message_reactions WHERE message_id = ? AND user_id = ? AND reaction = ?",
              {*message_id, caller, *reaction});
    }
    json reactions = reactions_of(tx, *message_id);
    if (reactions.is_null()) reactions = json::object();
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

void bind_direct_messages(store::Database& db, realtime::Namespace& chat) {
  auto service = std::make_shared<DirectMessages>(db);
  const auto bind = [&chat, service](std::string event, auto handle) {
    chat.on(std::move(event),
            [&chat, service, handle](realtime::Socket& socket, const realtime::Args& args, realtime::Ack ack) {
              const json& payload = args.empty() ? json::object() : args.front();
              auto outcome = handle(*service, socket.session().user_id, payload);
              if (auto* failure = std::get_if<Failure>(&outcome)) {
                return ack.error(failure->error, failure->code, failure->retry_after_ms);
              }
              auto& reply = std::get<Reply>(outcome);
              ack(std::move(reply.answer));
              const auto except = socket.id();
              for (auto& push : reply.pushes) {
                std::sort(push.users.begin(), push.users.end());
                push.users.erase(std::unique(push.users.begin(), push.users.end()), push.users.end());
                for (const auto user : push.users) {
                  chat.emit_to_user(user, push.event, realtime::Args{push.payload}, push.except_caller ? except : 0);
                }
              }
            });
  };
  bind("conversations:list",
       [](DirectMessages& s, std::int64_t caller, const json&) { return s.list_conversations(caller); });
  bind("messages:history", [](DirectMessages& s, std::int64_t caller, const json& p) { return s.history(caller, p); });
  bind("message:send", [](DirectMessages& s, std::int64_t caller, const json& p) { return s.send(caller, p); });
  bind("message:edit", [](DirectMessages& s, std::int64_t caller, const json& p) { return s.edit(caller, p); });
  bind("message:delete", [](DirectMessages& s, std::int64_t caller, const json& p) { return s.remove(caller, p); });
  bind("message:reaction:add",
       [](DirectMessages& s, std::int64_t caller, const json& p) { return s.react(caller, p, true); });
  bind("message:reaction:remove",
       [](DirectMessages& s, std::int64_t caller, const json& p) { return s.react(caller, p, false); });
  bind("conversation:hide", [](DirectMessages& s, std::int64_t caller, const json& p) { return s.hide(caller, p); });
}

}  // namespace kavro::chat
