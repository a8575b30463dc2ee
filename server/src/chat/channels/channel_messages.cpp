#include "chat/channels/channel_messages.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/common/payload.h"
#include "chat/common/request_binding.h"
#include "chat/messages/message_attachments.h"
#include "chat/messages/message_rows.h"
#include "chat/servers/server_access.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr const char* kChannelNotFound = "Channel not found.";
constexpr const char* kMessageNotFound = "Message not found.";

// A text channel the caller may see, with the caller's permission mask in its server. Channels of
// servers the caller is not in, or cannot see, read as missing: their ids tell nothing.
struct VisibleChannel {
  std::int64_t id = 0;
  std::int64_t server_id = 0;
  std::int64_t slowmode_seconds = 0;
  std::int64_t bits = 0;
};

std::optional<VisibleChannel> visible_channel(store::Reader& r, std::int64_t caller, std::int64_t channel_id) {
  const auto row =
      r.query_one("SELECT server_id, slowmode_seconds FROM channels WHERE id = ? AND type = 'text'", {channel_id});
  if (!row || !can_view_channel(r, caller, channel_id)) return std::nullopt;
  return VisibleChannel{channel_id, row->int64(0), row->int64(1), permission_bits(r, row->int64(0), caller)};
}

// A channel message in a channel the caller may see.
struct VisibleMessage {
  std::int64_t sender_id = 0;
  VisibleChannel channel;
};

std::optional<VisibleMessage> visible_message(store::Reader& r, std::int64_t caller, std::int64_t message_id) {
  const auto row =
      r.query_one("SELECT sender_id, channel_id FROM messages WHERE id = ? AND channel_id IS NOT NULL", {message_id});
  if (!row) return std::nullopt;
  auto channel = visible_channel(r, caller, row->int64(1));
  if (!channel) return std::nullopt;
  return VisibleMessage{row->int64(0), *channel};
}

// The message id of an edit, delete or reaction request.
std::optional<std::int64_t> target_message(const json& payload) {
  return payload.is_object() ? positive_id(payload, "messageId") : std::nullopt;
}

// Adds what a channel message carries beyond the common form: its channel and how its sender is
// shown. `senders` caches the sender fields over one answer.
void add_channel_fields(store::Reader& r, json& message, std::int64_t channel_id,
                        std::map<std::int64_t, json>& senders) {
  const auto sender_id = message.at("sender_id").get<std::int64_t>();
  auto known = senders.find(sender_id);
  if (known == senders.end()) {
    const auto row = r.query_one("SELECT username, display_name, avatar_url FROM users WHERE id = ?", {sender_id});
    const auto text_or_null = [&](std::size_t column) {
      return row ? json_or_null(row->optional_text(column)) : json(nullptr);
    };
    known = senders
                .emplace(sender_id, json{{"sender_username", text_or_null(0)},
                                         {"sender_display_name", text_or_null(1)},
                                         {"sender_avatar_url", text_or_null(2)}})
                .first;
  }
  message.update(known->second);
  message["channel_id"] = channel_id;
  message["bot_id"] = nullptr;
  message["webhook_id"] = nullptr;
  message["embeds"] = json::array();
}

json channel_message_json(store::Reader& r, std::int64_t message_id, std::int64_t channel_id) {
  auto message = stored_message_json(r, message_id);
  std::map<std::int64_t, json> senders;
  add_channel_fields(r, message, channel_id, senders);
  return message;
}

// How long the caller must still wait in a channel in slow mode; nothing when they may post.
std::optional<std::int64_t> slowmode_wait(store::Reader& r, std::int64_t caller, const VisibleChannel& channel,
                                          std::int64_t now) {
  if (channel.slowmode_seconds <= 0) return std::nullopt;
  if (grants(channel.bits, permission::manage_messages) || grants(channel.bits, permission::manage_channels)) {
    return std::nullopt;
  }
  const auto last = r.query_one("SELECT last_sent_at FROM channel_slowmode WHERE channel_id = ? AND user_id = ?",
                                {channel.id, caller});
  if (!last) return std::nullopt;
  const auto wait = last->int64(0) + channel.slowmode_seconds * 1000 - now;
  return wait > 0 ? std::optional<std::int64_t>(wait) : std::nullopt;
}

}  // namespace

ChannelMessages::ChannelMessages(store::Database& db, account::Clock clock, SendLimit limit)
    : db_(db), clock_(clock), send_limiter_(limit, std::move(clock)) {}

Outcome ChannelMessages::history(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto channel_id = positive_id(payload, "channelId");
  if (!channel_id) return fail("Invalid channel.");
  const auto page = history_page(payload);
  if (auto* failure = std::get_if<Failure>(&page)) return std::move(*failure);
  const auto [limit, before] = std::get<HistoryPage>(page);
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto channel = visible_channel(r, caller, *channel_id);
    if (!channel) return fail(kChannelNotFound);
    if (!grants(channel->bits, permission::read_message_history)) {
      return fail("You do not have permission to read this channel's history.");
    }
    auto answer = history_answer(r,
                                 r.query("SELECT id, sender_id, content, created_at, edited_at, reply_to_id"
                                         " FROM messages WHERE channel_id = ? AND id < ? ORDER BY id DESC LIMIT ?",
                                         {*channel_id, before, limit + 1}),
                                 limit);
    std::map<std::int64_t, json> senders;
    for (auto& message : answer.at("messages")) add_channel_fields(r, message, *channel_id, senders);
    return Reply{std::move(answer), {}};
  });
}

Outcome ChannelMessages::send(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid message.");
  const auto channel_id = positive_id(payload, "channelId");
  if (!channel_id) return fail("Invalid channel.");
  auto outgoing = outgoing_message(payload);
  if (auto* failure = std::get_if<Failure>(&outgoing)) return std::move(*failure);
  const auto& draft = std::get<OutgoingMessage>(outgoing);
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto channel = visible_channel(tx, caller, *channel_id);
    if (!channel) return fail(kChannelNotFound);
    if (!grants(channel->bits, permission::send_messages)) {
      return fail("You do not have permission to send messages in this channel.");
    }
    if (draft.reply_to &&
        !tx.query_one("SELECT 1 FROM messages WHERE id = ? AND channel_id = ?", {*draft.reply_to, *channel_id})) {
      return fail("The message you reply to is not in this channel.");
    }
    if (auto refused = check_attachments(tx, caller, draft.media)) return std::move(*refused);
    if (const auto wait = slowmode_wait(tx, caller, *channel, now)) {
      return Failure{"This channel is in slow mode.", "rate_limit", *wait};
    }
    // Counted only for sends that would go ahead.
    if (auto refused = send_limiter_.attempt(caller)) return std::move(*refused);
    const auto id = tx.exec(
                          "INSERT INTO messages (channel_id, sender_id, content, reply_to_id, created_at)"
                          " VALUES (?, ?, ?, ?, ?)",
                          {*channel_id, caller, draft.text, draft.reply_to, now})
                        .last_insert_id;
    attach_media(tx, id, draft.media);
    tx.exec(
        "INSERT INTO channel_slowmode (channel_id, user_id, last_sent_at) VALUES (?, ?, ?)"
        " ON CONFLICT (channel_id, user_id) DO UPDATE SET last_sent_at = excluded.last_sent_at",
        {*channel_id, caller, now});
    auto message = channel_message_json(tx, id, *channel_id);
    // The sender's other devices get it too; the sending socket has the acknowledgement.
    Push push{channel_viewers(tx, *channel_id),
              "channel:message:received",
              {{"channelId", *channel_id}, {"serverId", channel->server_id}, {"message", message}},
              true};
    return Reply{{{"message", std::move(message)}}, {std::move(push)}};
  });
}

Outcome ChannelMessages::edit(std::int64_t caller, const json& payload) {
  const auto message_id = target_message(payload);
  if (!message_id) return fail("Invalid message.");
  auto text = message_text(payload);
  if (auto* failure = std::get_if<Failure>(&text)) return std::move(*failure);
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto message = visible_message(tx, caller, *message_id);
    if (!message) return fail(kMessageNotFound);
    if (message->sender_id != caller) return fail("You can only edit your own messages.");
    tx.exec("UPDATE messages SET content = ?, edited_at = ? WHERE id = ?",
            {std::get<std::string>(text), now, *message_id});
    return Reply{json::object(),
                 {Push{channel_viewers(tx, message->channel.id),
                       "channel:message:edited",
                       {{"channelId", message->channel.id},
                        {"messageId", *message_id},
                        {"content", std::get<std::string>(text)},
                        {"edited_at", iso_time(now)}}}}};
  });
}

Outcome ChannelMessages::remove(std::int64_t caller, const json& payload) {
  const auto message_id = target_message(payload);
  if (!message_id) return fail("Invalid message.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto message = visible_message(tx, caller, *message_id);
    if (!message) return fail(kMessageNotFound);
    if (message->sender_id != caller && !grants(message->channel.bits, permission::manage_messages)) {
      return fail("You can only delete your own messages.");
    }
    tx.exec("DELETE FROM messages WHERE id = ?", {*message_id});
    return Reply{json::object(),
                 {Push{channel_viewers(tx, message->channel.id),
                       "channel:message:deleted",
                       {{"channelId", message->channel.id}, {"messageId", *message_id}}}}};
  });
}

Outcome ChannelMessages::react(std::int64_t caller, const json& payload, bool add) {
  const auto message_id = target_message(payload);
  if (!message_id) return fail("Invalid message.");
  auto reaction = reaction_text(payload);
  if (auto* failure = std::get_if<Failure>(&reaction)) return std::move(*failure);
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto message = visible_message(tx, caller, *message_id);
    if (!message) return fail(kMessageNotFound);
    if (add) {
      tx.exec("INSERT OR IGNORE INTO message_reactions (message_id, user_id, reaction, created_at) VALUES (?, ?, ?, ?)",
              {*message_id, caller, std::get<std::string>(reaction), now});
    } else {
      tx.exec("DELETE FROM message_reactions WHERE message_id = ? AND user_id = ? AND reaction = ?",
              {*message_id, caller, std::get<std::string>(reaction)});
    }
    json reactions = reactions_of(tx, *message_id);
    if (reactions.is_null()) reactions = json::object();
    return Reply{json::object(),
                 {Push{channel_viewers(tx, message->channel.id),
                       "channel:message:reaction:updated",
                       {{"channelId", message->channel.id}, {"messageId", *message_id}, {"reactions", reactions}}}}};
  });
}

void bind_channel_messages(store::Database& db, realtime::Namespace& chat) {
  auto service = std::make_shared<ChannelMessages>(db);
  bind_request(chat, "channel:messages:history",
               [service](std::int64_t caller, const json& p) { return service->history(caller, p); });
  bind_stored_request(chat, db, "channel:message:send",
                      [service](std::int64_t caller, const json& p) { return service->send(caller, p); });
  bind_request(chat, "channel:message:edit",
               [service](std::int64_t caller, const json& p) { return service->edit(caller, p); });
  bind_request(chat, "channel:message:delete",
               [service](std::int64_t caller, const json& p) { return service->remove(caller, p); });
  bind_request(chat, "channel:message:reaction:add",
               [service](std::int64_t caller, const json& p) { return service->react(caller, p, true); });
  bind_request(chat, "channel:message:reaction:remove",
               [service](std::int64_t caller, const json& p) { return service->react(caller, p, false); });
}

}  // namespace kavro::chat
