#include "chat/messages/channel_rules.h"

#include "service/payload.h"

namespace kavro::chat {

using nlohmann::json;

std::optional<std::int64_t> slowmode_wait(store::Reader& r, std::int64_t caller, const Conversation& channel,
                                          std::int64_t now) {
  if (channel.slowmode_seconds <= 0) return std::nullopt;
  if (holds(channel.rights, permission::manage_messages) || holds(channel.rights, permission::manage_channels)) {
    return std::nullopt;
  }
  const auto last = r.query_one("SELECT last_sent_at FROM channel_slowmode WHERE channel_id = ? AND user_id = ?",
                                {channel.id, caller});
  if (!last) return std::nullopt;
  const auto wait = last->int64(0) + channel.slowmode_seconds * 1000 - now;
  return wait > 0 ? std::optional<std::int64_t>(wait) : std::nullopt;
}

void record_post(store::Transaction& tx, std::int64_t caller, std::int64_t channel_id, std::int64_t now) {
  tx.exec(
      "INSERT INTO channel_slowmode (channel_id, user_id, last_sent_at) VALUES (?, ?, ?)"
      " ON CONFLICT (channel_id, user_id) DO UPDATE SET last_sent_at = excluded.last_sent_at",
      {channel_id, caller, now});
}

void ChannelFields::add_to(json& message) {
  message["channel_id"] = channel_id_;
  message["embeds"] = json::array();
  // A bot's or a webhook's message is shown as its author, and is no member's.
  if (const auto author =
          reader_.query_one("SELECT bot_id, webhook_id, name, avatar_url FROM message_authors WHERE message_id = ?",
                            {message.at("id").get<std::int64_t>()})) {
    message["sender_id"] = nullptr;
    message["bot_id"] = json_or_null(author->optional_int64(0));
    message["webhook_id"] = json_or_null(author->optional_int64(1));
    message["sender_username"] = author->text(2);
    message["sender_display_name"] = author->text(2);
    message["sender_avatar_url"] = json_or_null(author->optional_text(3));
    return;
  }
  const auto sender_id = message.at("sender_id").get<std::int64_t>();
  auto known = senders_.find(sender_id);
  if (known == senders_.end()) {
    const auto row =
        reader_.query_one("SELECT username, display_name, avatar_url FROM users WHERE id = ?", {sender_id});
    const auto text_or_null = [&](std::size_t column) {
      return row ? json_or_null(row->optional_text(column)) : json(nullptr);
    };
    known = senders_
                .emplace(sender_id, json{{"sender_username", text_or_null(0)},
                                         {"sender_display_name", text_or_null(1)},
                                         {"sender_avatar_url", text_or_null(2)}})
                .first;
  }
  message.update(known->second);
  message["bot_id"] = nullptr;
  message["webhook_id"] = nullptr;
}

}  // namespace kavro::chat
